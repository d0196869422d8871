// Feeds arbitrary request lines through the pipe's line decoding, the envelope
// checks and every payload reader, and writes the reply line.
#include "ipc/protocol.h"
#include "json/tree.h"
#include "ipc/text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace murvello_service::ipc;

// Takes one input as one request line and passes it through decoding, then all the payload
// readers, then the reply writer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string decoded = text::utf8_lossy(raw);
    const std::string_view line = text::trim_unicode(decoded);
    if (line.empty()) return 0;
    // Each line is decoded with the flag in both states, so refusals that depend on it and the
    // path past them are both reached.
    for (bool hello_done : {false, true}) {
        protocol::Decoded d = protocol::decode_request(line, hello_done);
        // A refusal carries no request to read, so only its reply is written.
        if (d.refusal) {
            (void)protocol::reply_line(*d.refusal);
            continue;
        }
        // The readers all get the request whatever type it names, so they also meet payloads meant
        // for another type.
        const protocol::Request& r = *d.request;
        (void)protocol::read_hello(r);
        (void)protocol::read_apply_ruleset(r);
        (void)protocol::read_clear_ruleset(r);
        (void)protocol::read_set_pin(r);
        (void)protocol::read_verify_pin(r);
        (void)protocol::read_update_blocklist(r);
        (void)protocol::read_set_cloud_config(r);
        (void)protocol::read_report_uninstall_attempt(r);
        (void)protocol::reply_line(protocol::success(r.id, r.payload));
    }
    return 0;
}
