/*
 * Turns a select text into a tree of items with one cursor that only moves forward. parseSelect
 * starts the parser at depth 0, and list calls itself for each parenthesised part, sharing that
 * cursor. A nested list stops on its ')' without consuming it, and the caller steps over it. Any
 * failure returns nullopt through all levels, so no partial tree gets out.
 */
#include "servers/rest/select_parser.h"

namespace murvello::local_backend {

namespace select_parser {

using detail::SelectItem;

struct Parser {
    const QString& text;
    qsizetype at = 0;
    int maxDepth = 0;

    bool atEnd() const { return at >= text.size(); }
    QChar peek() const { return text[at]; }

    // Items up to the end of the text (depth 0) or the ')' that closes them.
    std::optional<std::vector<SelectItem>> list(int depth) {
        std::vector<SelectItem> items;
        for (;;) {
            const qsizetype start = at;
            while (!atEnd() && peek() != QLatin1Char(',') && peek() != QLatin1Char('(') && peek() != QLatin1Char(')'))
                ++at;
            const QString raw = text.mid(start, at - start).trimmed();
            SelectItem item;
            QString body = raw;
            const qsizetype colon = body.indexOf(QLatin1Char(':'));
            // Only the first colon is looked at, and a double one is no alias: "id::text" stays
            // whole as the name, while "a:b::text" gives alias "a" and name "b::text".
            if (colon >= 0 && body.mid(colon, 2) != QLatin1String("::")) {
                item.alias = body.left(colon).trimmed();
                body = body.mid(colon + 1).trimmed();
            }
            item.name = body;
            if (!atEnd() && peek() == QLatin1Char('(')) {
                // Checked before descending, which also bounds the recursion: with maxDepth 1,
                // "a(b)" parses and "a(b(c))" does not.
                if (depth + 1 > maxDepth) return std::nullopt;
                ++at;
                auto children = list(depth + 1);
                if (!children || atEnd() || peek() != QLatin1Char(')')) return std::nullopt;
                ++at;
                // Nothing but blanks may follow the closing parenthesis.
                while (!atEnd() && peek().isSpace()) ++at;
                item.embed = true;
                item.children = std::move(*children);
            }
            // An empty name is accepted only as the sole item of its list; "id," and "(id)" both
            // fail.
            if (item.name.isEmpty()) {
                // "()" or an empty text: every column.
                if (items.empty() && !item.embed && (atEnd() || peek() == QLatin1Char(')'))) {
                    items.push_back(SelectItem{QStringLiteral("*"), QStringLiteral("*"), false, {}});
                    return items;
                }
                return std::nullopt;
            }
            if (item.alias.isEmpty()) item.alias = item.name;
            items.push_back(std::move(item));
            if (atEnd() || peek() == QLatin1Char(')')) return items;
            if (peek() != QLatin1Char(',')) return std::nullopt;
            ++at;
        }
    }
};

}  // namespace select_parser

std::optional<std::vector<detail::SelectItem>> parseSelect(const QString& text, int maxDepth) {
    select_parser::Parser parser{text, 0, maxDepth};
    auto items = parser.list(0);
    // A stray ')' ends the top list early, as in "id)", and is caught by the cursor not being at
    // the end.
    if (!items || !parser.atEnd()) return std::nullopt;
    return items;
}

}  // namespace murvello::local_backend
