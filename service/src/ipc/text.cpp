/*
 * Text helpers for the IPC code. UTF-8 repair and checks, trimming, timestamps and UUIDs are
 * forwarded to the config, unicode and state modules; counting code points and drawing random hex
 * happen here, on top of the system's generator.
 */
#include "ipc/text.h"
#include "platform/crypto.h"
#include "base/unicode.h"

#include "base/config.h"
#include "state/events.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace murvello_service::ipc::text {


std::string utf8_lossy(std::string_view bytes) { return config::utf8_lossy(bytes); }

bool is_valid_utf8(std::string_view bytes) { return config::is_valid_utf8(bytes); }

std::string_view trim_unicode(std::string_view s) { return unicode::trim(s); }

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        // Continuation bytes have the form 10xxxxxx, so skipping them counts a character once: "é"
        // (C3 A9) gives 1.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) { return state::timestamp_text(t); }

void secure_random(unsigned char* out, std::size_t n) {
    if (!system::fill_random(out, n)) {
        std::fputs("gerador de números aleatórios do sistema falhou\n", stderr);
        std::abort();
    }
}

std::string random_hex_32() {
    unsigned char bytes[32];
    secure_random(bytes, sizeof bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes) {
        // High nibble first and leading zeros kept, so 0x0A gives "0a" and the length is fixed at
        // 64.
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string random_uuid_v4() { return state::random_uuid_v4(); }

}  // namespace murvello_service::ipc::text
