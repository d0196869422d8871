#pragma once

// The select parameter of a table read: columns, "*", aliases and embedded
// related tables ("id,command:device_commands(acked_at)").

#include <QString>

#include <optional>
#include <vector>

namespace murvello::local_backend {

namespace detail {
// One item of a select parameter: a column, or an embedded table with its own.
struct SelectItem {
    QString name;                         // column, or the embedded table
    QString alias;                        // the key in the answer
    bool embed = false;
    std::vector<SelectItem> children;
};
}  // namespace detail

// One pass over the text; none when it does not parse or embeds tables
// deeper than `maxDepth`. An empty text, or empty parentheses, mean "*".
std::optional<std::vector<detail::SelectItem>> parseSelect(const QString& text, int maxDepth);

}  // namespace murvello::local_backend
