#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/config.h"

namespace murvello_service::dns_proxy {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The first question of a query, as the rule decision wants it.
struct DnsQuestion {
    std::string name;      // decoded labels joined with ".", normalised like a host name
    std::size_t end = 0;   // offset just past QCLASS: header plus the first question
    std::uint16_t qtype = 0;
    std::uint16_t qclass = 0;
};

enum class DnsParseError { Truncated, NoQuestion, CompressedName, NameTooLong };

// The text carried in the proxy's log events.
const char* display_text(DnsParseError error);

struct ParseResult {
    std::variant<DnsQuestion, DnsParseError> value;

    bool ok() const { return std::holds_alternative<DnsQuestion>(value); }
    const DnsQuestion& question() const { return std::get<DnsQuestion>(value); }
    DnsParseError error() const { return std::get<DnsParseError>(value); }
};

using BlockResponse = config::BlockResponse;

inline constexpr std::uint8_t kRcodeNoError = 0;
inline constexpr std::uint8_t kRcodeFormErr = 1;
inline constexpr std::uint8_t kRcodeServFail = 2;
inline constexpr std::uint8_t kRcodeNxDomain = 3;

ParseResult parse_query(ByteView message);

// Reply header plus the query's first question, copied byte for byte so the
// client sees its own letter case. Records after the question are not copied.
Bytes build_reply(ByteView query, std::size_t end, std::uint8_t rcode, std::uint16_t answer_count);

Bytes block_response(BlockResponse mode, ByteView query, const DnsQuestion& question);

Bytes server_failure_reply(ByteView query, const DnsQuestion& question);

// The 12-byte header-only reply for a query that holds a header but cannot be
// parsed. Precondition: query.size() >= 12.
Bytes format_error_reply(ByteView query);

// Whether an upstream's reply may be relayed for this query: it carries the
// query's id and the reply flag, its first question is the query's (letter
// case aside), and every record it counts lies within its bytes.
bool reply_matches(ByteView query, const DnsQuestion& question, ByteView reply);
// The part of such a reply to relay: its bytes up to the end of its last
// record (anything after that is no part of the message); 0 when the reply
// does not match.
std::size_t matched_reply_size(ByteView query, const DnsQuestion& question, ByteView reply);

// The answer for the name "localhost": the loopback address of the asked family,
// the way resolvers answer it themselves instead of asking upstream.
bool is_localhost(const DnsQuestion& question);
Bytes localhost_response(ByteView query, const DnsQuestion& question);

}  // namespace murvello_service::dns_proxy
