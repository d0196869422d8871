#pragma once

// One block-list category offered to a person: on the blocking tab's sites
// pane and on the onboarding's shield step.

#include <QString>

#include <optional>

namespace murvello {

struct CategoryOption {
    QString category;
    // Entries of the category's block list, when known.
    std::optional<qint64> entryCount;
    // Whether this computer has the category's list.
    bool hasList = false;
    bool operator==(const CategoryOption&) const = default;
};

}  // namespace murvello
