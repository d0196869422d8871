#pragma once

// A Q_ENUM value by its member's name, for a failing test to say which state
// it saw.

#include <QMetaEnum>

#include <string>

namespace murvello::testing {

template <typename Enum>
std::string enumKey(Enum value) {
    const char* key = QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value));
    return key ? key : std::to_string(static_cast<int>(value));
}

}  // namespace murvello::testing
