/*
 * Checks on raw request text that run before anything acts on it: a bracket count over a JSON body
 * and a strict reading of a page number.
 */
#include "servers/http/request_limits.h"

#include <climits>

namespace murvello::local_backend::limits {

bool jsonDepthWithin(const QByteArray& bytes, int limit) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            // Skips the escaped byte, so the quote in \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return true;
}

std::optional<int> pageNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    // INT_MAX, 2147483647, has ten digits, so longer text is refused before conversion, leading
    // zeros included.
    if (trimmed.isEmpty() || trimmed.size() > 10) return std::nullopt;
    for (const QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace murvello::local_backend::limits
