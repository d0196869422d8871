/*
 * Reads the question of a DNS query, builds replies to it and checks that a reply received for it
 * fits. parse_query yields a question whose `end` is the offset just past it in the message; the
 * reply builders and the matcher use that offset, so they must be given the same query bytes.
 * Replies reuse the query's header and question, with records appended behind them.
 */
#include "dns/message.h"

#include "dns/name_normalize.h"

namespace murvello_service::dns_proxy {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxEncodedName = 255;

// Big-endian, with no bounds check: the caller must have made sure that at + 1 is inside the
// message.
std::uint16_t read_u16(ByteView bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void put_u16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

void append_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

const char* display_text(DnsParseError error) {
    switch (error) {
        case DnsParseError::Truncated: return "mensagem DNS truncada";
        case DnsParseError::NoQuestion: return "mensagem DNS sem seção de pergunta";
        case DnsParseError::CompressedName:
            return "QNAME usa ponteiro de compressão, o que não é válido numa pergunta";
        case DnsParseError::NameTooLong: return "QNAME excede o limite de 255 bytes";
    }
    return "mensagem DNS inválida";
}

ParseResult parse_query(ByteView message) {
    if (message.size() < kHeaderSize) return {DnsParseError::Truncated};
    // Only a count of zero is refused; with several questions, the first is read and the rest are
    // ignored.
    if (read_u16(message, 4) == 0) return {DnsParseError::NoQuestion};
    if (message.size() == kHeaderSize) return {DnsParseError::Truncated};

    std::string joined;
    joined.reserve(64);
    std::size_t encoded = 0;
    std::size_t p = kHeaderSize;
    bool first = true;
    while (true) {
        if (p >= message.size()) return {DnsParseError::Truncated};
        const std::size_t len = message[p];
        // Labels hold at most 63 bytes. Larger values have one of the top two bits set, which
        // covers pointers (C0 and up) and the other non-label forms.
        if (len > 63) return {DnsParseError::CompressedName};
        if (len == 0) {
            // Type and class, two bytes each, must follow the closing zero. For "example.com" the
            // labels start at 12 and 20, the zero is at 24, and `end` becomes 29.
            if (message.size() - (p + 1) < 4) return {DnsParseError::Truncated};
            DnsQuestion q;
            q.qtype = read_u16(message, p + 1);
            q.qclass = read_u16(message, p + 3);
            q.end = p + 5;
            q.name = normalize_question_name(joined);
            return {std::move(q)};
        }
        if (message.size() - (p + 1) < len) return {DnsParseError::Truncated};
        encoded += len + 1;
        if (encoded > kMaxEncodedName) return {DnsParseError::NameTooLong};
        if (!first) joined.push_back('.');
        first = false;
        const std::string_view label(reinterpret_cast<const char*>(message.data() + p + 1), len);
        bool ascii = true;
        for (unsigned char c : label) ascii &= c < 0x80;
        // Almost every name is ASCII: only the rest needs decoding.
        if (ascii) {
            joined += label;
        } else {
            // Decoded label by label, so a sequence cut by a label boundary is not joined with the
            // next label.
            joined += config::utf8_lossy(label);
        }
        if (p + 1 + len >= message.size()) return {DnsParseError::Truncated};
        p += len + 1;
    }
}

// `end` must lie within the query and cover the header. Whatever followed the question is dropped,
// which is why the last two counts are zeroed. The caller must append exactly `answer_count`
// records.
Bytes build_reply(ByteView query, std::size_t end, std::uint8_t rcode, std::uint16_t answer_count) {
    Bytes out(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(end));
    // 0x79 keeps the opcode and the recursion-desired bit and clears the authoritative and
    // truncated bits; 0x80 marks a response. A query byte of 01 becomes 81.
    out[2] = static_cast<std::uint8_t>((query[2] & 0x79) | 0x80);
    // Sets recursion available. The code must fit the low four bits: 3 gives 0x83.
    out[3] = static_cast<std::uint8_t>(0x80 | rcode);
    put_u16(out, 4, 1);
    put_u16(out, 6, answer_count);
    put_u16(out, 8, 0);
    put_u16(out, 10, 0);
    return out;
}

namespace {

Bytes address_answer(ByteView query, const DnsQuestion& q, std::uint32_t ttl,
                     const std::uint8_t* v4, const std::uint8_t* v6) {
    const bool a = q.qtype == 1;
    const bool aaaa = q.qtype == 28;
    // Other types get a success reply without records, which says that the name has no data of
    // that type rather than that it does not exist.
    if (!a && !aaaa) return build_reply(query, q.end, kRcodeNoError, 0);
    Bytes out = build_reply(query, q.end, kRcodeNoError, 1);
    // A compression pointer to offset 12, where the copied question's name starts, so the name is
    // not repeated.
    out.push_back(0xC0);
    out.push_back(0x0C);
    append_u16(out, q.qtype);
    append_u16(out, q.qclass);
    out.push_back(static_cast<std::uint8_t>(ttl >> 24));
    out.push_back(static_cast<std::uint8_t>(ttl >> 16));
    out.push_back(static_cast<std::uint8_t>(ttl >> 8));
    out.push_back(static_cast<std::uint8_t>(ttl));
    if (a) {
        append_u16(out, 4);
        out.insert(out.end(), v4, v4 + 4);
    } else {
        append_u16(out, 16);
        out.insert(out.end(), v6, v6 + 16);
    }
    return out;
}

}  // namespace

Bytes block_response(BlockResponse mode, ByteView query, const DnsQuestion& question) {
    if (mode == BlockResponse::nxdomain) return build_reply(query, question.end, kRcodeNxDomain, 0);
    static constexpr std::uint8_t zeros[16] = {};
    return address_answer(query, question, 60, zeros, zeros);
}

Bytes server_failure_reply(ByteView query, const DnsQuestion& question) {
    return build_reply(query, question.end, kRcodeServFail, 0);
}

// Carries only the header, with the query's ID and code 1 (format error), so it needs no parsed
// question. The query must have at least two bytes.
Bytes format_error_reply(ByteView query) {
    Bytes out(kHeaderSize, 0);
    out[0] = query[0];
    out[1] = query[1];
    out[2] = 0x80;
    out[3] = 0x81;
    return out;
}

namespace {

// Steps over a possibly compressed name; false when it runs past the end.
bool skip_name(ByteView m, std::size_t& p) {
    // A pointer ends the name where it stands and is not followed, so the walk only moves forward
    // and cannot loop.
    for (std::size_t encoded = 0;;) {
        if (p >= m.size()) return false;
        const std::size_t len = m[p];
        if ((len & 0xC0) == 0xC0) {
            if (m.size() - p < 2) return false;
            p += 2;
            return true;
        }
        if (len > 63) return false;
        p += 1;
        if (len == 0) return true;
        encoded += len + 1;
        if (encoded > kMaxEncodedName || m.size() - p < len) return false;
        p += len;
    }
}

std::uint8_t ascii_lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c; }

}  // namespace

// Walks every record the header announces and returns the offset after the last one, so trailing
// bytes are not counted. Success gives at least the header's size, which leaves 0 free to mean no
// match.
std::size_t matched_reply_size(ByteView query, const DnsQuestion& question, ByteView reply) {
    if (reply.size() < kHeaderSize || query.size() < question.end || question.end < kHeaderSize) return 0;
    if (reply[0] != query[0] || reply[1] != query[1] || (reply[2] & 0x80) == 0) return 0;
    const std::size_t questions = read_u16(reply, 4);
    if (questions == 0 || reply.size() < question.end) return 0;
    // The query's question is uncompressed; the reply repeats it in place.
    for (std::size_t i = kHeaderSize; i < question.end; ++i) {
        // Letter case may differ between query and reply. Length bytes are at most 63, below 'A'
        // (65), so lowering does not change them.
        if (ascii_lower(reply[i]) != ascii_lower(query[i])) return 0;
    }
    std::size_t p = question.end;
    // Starts at 1 because the first question was compared above.
    for (std::size_t i = 1; i < questions; ++i) {
        if (!skip_name(reply, p) || reply.size() - p < 4) return 0;
        p += 4;
    }
    // Summed as size_t, since three 16-bit counts can reach 196605.
    const std::size_t records = std::size_t{read_u16(reply, 6)} + read_u16(reply, 8) + read_u16(reply, 10);
    for (std::size_t i = 0; i < records; ++i) {
        if (!skip_name(reply, p) || reply.size() - p < 10) return 0;
        // Ten fixed bytes follow the name: type, class, TTL and, at offset 8, the data length.
        const std::size_t data = read_u16(reply, p + 8);
        p += 10;
        if (reply.size() - p < data) return 0;
        p += data;
    }
    return p;
}

bool reply_matches(ByteView query, const DnsQuestion& question, ByteView reply) {
    return matched_reply_size(query, question, reply) != 0;
}

bool is_localhost(const DnsQuestion& question) { return question.name == "localhost"; }

Bytes localhost_response(ByteView query, const DnsQuestion& question) {
    static constexpr std::uint8_t v4[4] = {127, 0, 0, 1};
    static constexpr std::uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // TTL 0: the answer is ours, not the network's, and nothing should keep it.
    return address_answer(query, question, 0, v4, v6);
}

}  // namespace murvello_service::dns_proxy
