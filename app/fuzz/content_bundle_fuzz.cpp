// A downloaded learning-content bundle is outside input: the parser must
// refuse anything malformed with its own exception, never crash or throw
// another kind.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "core/content/content_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        murvello::parseContentBundle(bytes);
    } catch (const murvello::ContentFormatException&) {
    }
    return 0;
}
