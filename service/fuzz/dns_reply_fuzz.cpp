// Feeds arbitrary bytes to the check of upstream replies as the reply to a
// fixed query: it must read only within the reply's bytes.
#include <cstddef>
#include <cstdint>

#include "dns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace murvello_service::dns_proxy;
    static const Bytes query = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'w', 'w', 'w',
                                7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1};
    static const auto question = parse_query(query).question();
    (void)reply_matches(query, question, ByteView(data, size));
    return 0;
}
