// Feeds arbitrary bytes to the DNS query parser and, when it accepts them, to
// every reply writer, which must stay within the query's bytes.
#include <cstddef>
#include <cstdint>

#include "dns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace murvello_service::dns_proxy;
    const ByteView query(data, size);
    const auto parsed = parse_query(query);
    if (parsed.ok()) {
        const auto& q = parsed.question();
        if (q.end > size) __builtin_trap();
        (void)block_response(BlockResponse::nxdomain, query, q);
        (void)block_response(BlockResponse::zero_ip, query, q);
        (void)server_failure_reply(query, q);
        if (is_localhost(q)) (void)localhost_response(query, q);
    } else if (size >= 12) {
        (void)format_error_reply(query);
    }
    return 0;
}
