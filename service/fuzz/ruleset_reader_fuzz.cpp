// Feeds arbitrary bytes to the rule set document reader. Besides crashes and
// sanitizer reports, it checks that whatever the reader accepts is written to
// bytes that read back to the very same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rules/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace murvello_service::rules::store;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseResult parsed = parse_document(text);
    if (!parsed) {
        if (!parsed.error || parsed.error->text().empty()) std::abort();
        return 0;
    }
    SerializeResult written = serialize_document(*parsed.document);
    if (written.error) return 0;
    ParseResult again = parse_document(written.bytes);
    if (!again) std::abort();
    SerializeResult rewritten = serialize_document(*again.document);
    if (rewritten.error || rewritten.bytes != written.bytes) std::abort();
    return 0;
}
