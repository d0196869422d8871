/*
 * Checks the DNS message code byte by byte, from raw query to finished reply. parse_query reads
 * the first question and gives its normalised name, type, class and end offset, or an error. The
 * reply builders take the original query together with that question: they copy the client's bytes
 * up to the end offset, rewrite the header and append an answer record where one is due. Only
 * format_error_reply works without a parsed question.
 */
#include <gtest/gtest.h>

#include "dns/message.h"
#include "dns_test_support.h"

using namespace murvello_service::dns_proxy;
using murvello_test::concat;
using murvello_test::dns_bytes;
using murvello_test::dns_query;
using murvello_test::DnsBytes;
using murvello_test::edns_opt;

namespace {

// The header and question of q turned into a reply header with the given
// rcode and answer count, as a client would see it.
DnsBytes expected_header(const DnsBytes& q, std::size_t end, int flags2, int flags3, int ancount) {
    // The end offset lies just past the question's class, so the copy keeps the query's ID and the
    // name as sent, and drops whatever followed.
    DnsBytes out(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(end));
    out[2] = static_cast<std::uint8_t>(flags2);
    out[3] = static_cast<std::uint8_t>(flags3);
    // The count is set to one even if the query claimed more, because only the first question is
    // echoed.
    out[4] = 0; out[5] = 1;
    out[6] = 0; out[7] = static_cast<std::uint8_t>(ancount);
    // Authority and additional counts are zero, so no EDNS record is announced.
    out[8] = out[9] = out[10] = out[11] = 0;
    return out;
}

}  // namespace

TEST(DnsParse, RefusalsInTheirOrder) {
    struct Case {
        const char* what;
        DnsBytes bytes;
        DnsParseError error;
    };
    DnsBytes long_name;  // labels adding up to 256 encoded bytes
    // The name starts at byte 12, after the header, and bytes 4 and 5 hold the question count. A
    // length byte may be at most 63: both the pointer 0xC0 and a plain 64 are refused as
    // CompressedName. A length of 5 with two bytes left is Truncated. The header's size is checked
    // before its question count, so 11 bytes are Truncated, while a full header without a question
    // is NoQuestion.
    const std::vector<Case> cases = {
        {"11 bytes", dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0}), DnsParseError::Truncated},
        {"header only, one question", dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}), DnsParseError::Truncated},
        {"header only, no question", dns_bytes({1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), DnsParseError::NoQuestion},
        {"pointer", dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 0x0C, 0, 1, 0, 1}),
         DnsParseError::CompressedName},
        {"label length 64", dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 64, 'a'}), DnsParseError::CompressedName},
        {"label runs past end", dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'a', 'b'}),
         DnsParseError::Truncated},
        {"nothing after label", dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}),
         DnsParseError::Truncated},
        {"short type and class", dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 1, 0}),
         DnsParseError::Truncated},
    };
    for (const auto& c : cases) {
        const auto r = parse_query(c.bytes);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    EXPECT_STREQ(display_text(DnsParseError::CompressedName),
                 "QNAME usa ponteiro de compressão, o que não é válido numa pergunta");
    EXPECT_STREQ(display_text(DnsParseError::NameTooLong), "QNAME excede o limite de 255 bytes");
}

TEST(DnsParse, NameLengthLimitIs255EncodedBytes) {
    // Four labels of 63 bytes (4 * 64 = 256) are one too many; 63+63+63+62 fit exactly.
    auto name_of = [](std::initializer_list<std::size_t> sizes) {
        std::string name;
        for (auto s : sizes) {
            // Dots go between labels only, so each size in the list becomes one label of that many
            // letters.
            if (!name.empty()) name += '.';
            name += std::string(s, 'a');
        }
        return name;
    };
    const auto fits = parse_query(dns_query(name_of({63, 63, 63, 62})));
    ASSERT_TRUE(fits.ok());
    const auto over = parse_query(dns_query(name_of({63, 63, 63, 63})));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), DnsParseError::NameTooLong);
}

TEST(DnsParse, ReadsFirstQuestionNormalised) {
    auto q = dns_query("WWW.Example.COM", 28, 0xBEEF, 0x0100, 1);
    q = concat(q, dns_bytes({1, 'x', 0, 0, 1, 0, 1}));  // a second question, ignored
    // The question count must match the question appended above; otherwise the test would not show
    // that a second one is tolerated.
    q[5] = 2;
    const auto r = parse_query(q);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.question().name, "www.example.com");
    EXPECT_EQ(r.question().qtype, 28);
    EXPECT_EQ(r.question().qclass, 1);
    // 12 bytes of header, 17 of name (1+3, 1+7, 1+3 and the closing zero), then 4 for type and
    // class.
    EXPECT_EQ(r.question().end, 12u + 17u + 4u);

    // The root name is a lone zero byte and is read as an empty name, not as an error.
    const auto root = parse_query(dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}));
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root.question().name, "");

    const auto bad_utf8 = parse_query(dns_bytes({1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'a', 0xFF, 0, 0, 1, 0, 1}));
    ASSERT_TRUE(bad_utf8.ok());
    // The byte 0xFF is not UTF-8 and becomes the replacement character U+FFFD; the query is still
    // accepted.
    EXPECT_EQ(bad_utf8.question().name, "a\xEF\xBF\xBD");
}

TEST(DnsReplies, NxdomainEchoesFirstQuestionAndDropsEdns) {
    auto q = concat(dns_query("Ads.Example", 1, 0xABCD, 0x0100, 1, 1), edns_opt());
    q[5] = 2;  // two questions claimed; only the first is echoed
    const auto parsed = parse_query(q);
    ASSERT_TRUE(parsed.ok());
    const auto reply = block_response(BlockResponse::nxdomain, q, parsed.question());
    // 0x81 marks a response with recursion desired, and 0x83 means recursion available with code
    // 3, NXDOMAIN. Comparing the whole reply also shows that nothing follows the question.
    EXPECT_EQ(reply, expected_header(q, parsed.question().end, 0x81, 0x83, 0));
    // The question keeps the client's letter case.
    EXPECT_EQ(reply[13], 'A');
}

TEST(DnsReplies, ZeroIpAnswersByType) {
    const auto a = dns_query("x.test", 1);
    const auto pa = parse_query(a).question();
    // The record's name 0xC0 0x0C points back to offset 12, the question's name. Then come type,
    // class, a lifetime of 0x3C (60) seconds, the length 4 and the address 0.0.0.0.
    EXPECT_EQ(block_response(BlockResponse::zero_ip, a, pa),
              concat(expected_header(a, pa.end, 0x81, 0x80, 1),
                     dns_bytes({0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0x3C, 0, 4, 0, 0, 0, 0})));

    const auto aaaa = dns_query("x.test", 28);
    const auto paaaa = parse_query(aaaa).question();
    DnsBytes record = dns_bytes({0xC0, 0x0C, 0, 28, 0, 1, 0, 0, 0, 0x3C, 0, 16});
    // The AAAA answer has the same layout with length 16, filled up here with the sixteen zero
    // bytes of the address.
    record.resize(record.size() + 16, 0);
    EXPECT_EQ(block_response(BlockResponse::zero_ip, aaaa, paaaa),
              concat(expected_header(aaaa, paaaa.end, 0x81, 0x80, 1), record));

    const auto ch = dns_query("x.test", 1, 0x1234, 0x0100, 3);  // class CH
    const auto pch = parse_query(ch).question();
    const auto ch_reply = block_response(BlockResponse::zero_ip, ch, pch);
    // The pointer and the type take the first four bytes of the record, so its class stands at end
    // + 4 and end + 5. It has to repeat the question's class instead of a fixed 1.
    EXPECT_EQ(ch_reply[pch.end + 4], 0);
    EXPECT_EQ(ch_reply[pch.end + 5], 3);

    const auto mx = dns_query("x.test", 15);
    const auto pmx = parse_query(mx).question();
    // Other types have no zero address to give, so the reply reports success with no answers.
    EXPECT_EQ(block_response(BlockResponse::zero_ip, mx, pmx), expected_header(mx, pmx.end, 0x81, 0x80, 0));
}

TEST(DnsReplies, HeaderFlagsFollowTheQuery) {
    struct Case {
        std::uint16_t flags;
        int expected_byte2;
    };
    // RD clear stays clear; OPCODE 2 is kept; TC and AA are cleared.
    for (const auto& c : std::vector<Case>{{0x0000, 0x80}, {0x1100, 0x91}, {0x0700, 0x81}}) {
        const auto q = dns_query("b.test", 1, 0x0102, c.flags);
        const auto p = parse_query(q).question();
        const auto reply = server_failure_reply(q, p);
        EXPECT_EQ(reply, expected_header(q, p.end, c.expected_byte2, 0x82, 0)) << c.flags;
    }
}

TEST(DnsReplies, FormatErrorIsTwelveBytes) {
    const auto q = dns_bytes({0x55, 0x66, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0});
    // Only the ID is taken from the query. The question count is zero since no question is echoed,
    // recursion desired is not copied, and 0x81 is recursion available with code 1, a format
    // error.
    EXPECT_EQ(format_error_reply(q), dns_bytes({0x55, 0x66, 0x80, 0x81, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DnsReplies, LocalhostIsAnsweredWithLoopback) {
    const auto a = dns_bytes({0xDB, 0x0A, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x6C,
                              0x6F, 0x63, 0x61, 0x6C, 0x68, 0x6F, 0x73, 0x74, 0x00, 0x00, 0x01, 0x00, 0x01});
    const auto pa = parse_query(a).question();
    ASSERT_TRUE(is_localhost(pa));
    // Unlike the blocked answers, this record has a lifetime of zero, and its address is
    // 127.0.0.1.
    EXPECT_EQ(localhost_response(a, pa), concat(expected_header(a, pa.end, 0x81, 0x80, 1),
                                                dns_bytes({0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 127, 0, 0, 1})));
    const auto aaaa = dns_query("LocalHost.", 28);
    const auto paaaa = parse_query(aaaa).question();
    ASSERT_TRUE(is_localhost(paaaa));
    const auto reply = localhost_response(aaaa, paaaa);
    // The last byte of the IPv6 loopback address ::1.
    EXPECT_EQ(reply.back(), 1);
    // The record adds 12 fixed bytes and 16 of address.
    EXPECT_EQ(reply.size(), paaaa.end + 28);
    // The whole name has to match; a longer name that merely begins with "localhost" is not
    // answered locally.
    EXPECT_FALSE(is_localhost(parse_query(dns_query("localhost.example")).question()));
}
