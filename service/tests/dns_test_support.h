#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murvello_test {

using DnsBytes = std::vector<std::uint8_t>;

inline DnsBytes dns_bytes(std::initializer_list<int> values) {
    DnsBytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A query with one question for name (labels split at "."), the given id,
// flags, type and class; extra bytes are appended after the question.
inline DnsBytes dns_query(const std::string& name, std::uint16_t qtype = 1, std::uint16_t id = 0x1234,
                          std::uint16_t flags = 0x0100, std::uint16_t qclass = 1, std::uint16_t arcount = 0) {
    DnsBytes q = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                  static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags),
                  0, 1, 0, 0, 0, 0,
                  static_cast<std::uint8_t>(arcount >> 8), static_cast<std::uint8_t>(arcount)};
    std::size_t start = 0;
    while (start < name.size()) {
        auto dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        q.push_back(static_cast<std::uint8_t>(dot - start));
        q.insert(q.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    q.push_back(0);
    q.push_back(static_cast<std::uint8_t>(qtype >> 8));
    q.push_back(static_cast<std::uint8_t>(qtype));
    q.push_back(static_cast<std::uint8_t>(qclass >> 8));
    q.push_back(static_cast<std::uint8_t>(qclass));
    return q;
}

// An EDNS OPT pseudo-record (root name, type 41, UDP size 4096).
inline DnsBytes edns_opt() { return {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0}; }

inline DnsBytes concat(DnsBytes a, const DnsBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace murvello_test
