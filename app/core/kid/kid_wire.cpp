/*
 * Reads an instant from JSON text, checking the type first because qtext() throws otherwise.
 */
#include "core/kid/kid_wire.h"

#include "core/kid/kid_link.h"

namespace murvello::kid_wire {

std::optional<QDateTime> instantOf(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return parseKidInstant(qtext(value));
}

}  // namespace murvello::kid_wire
