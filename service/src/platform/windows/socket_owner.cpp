// Socket owners through IP Helper's tables of endpoints with their owning
// process, and that process's user.
#include "platform/socket_owner.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <cstdint>
#include <optional>
#include <cstring>
#include <vector>

#include "platform/windows/win_text.h"

namespace murvello_service::platform {

namespace socket_owner_windows {

struct Endpoint {
    int family = AF_UNSPEC;
    std::uint8_t address[16] = {};
    DWORD port = 0;  // network order in the low 16 bits, as the tables hold it
};

Endpoint endpoint_of(const sockaddr* sa) {
    Endpoint e;
    if (!sa) return e;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        e.family = AF_INET;
        std::memcpy(e.address, &in->sin_addr, 4);
        e.port = in->sin_port;
    } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        e.family = AF_INET6;
        std::memcpy(e.address, &in6->sin6_addr, 16);
        e.port = in6->sin6_port;
    }
    return e;
}

bool same_port(DWORD table_port, DWORD port) { return (table_port & 0xFFFF) == (port & 0xFFFF); }

bool all_zero(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The whole table, grown until it fits; empty when it cannot be read.
template <typename Get>
std::vector<std::uint8_t> read_table(Get get) {
    std::vector<std::uint8_t> buffer(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD rc = get(buffer.data(), &size);
        if (rc == NO_ERROR) return buffer;
        if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
        buffer.resize(size + 4096);
    }
    return {};
}

std::optional<DWORD> owning_pid(SocketTransport transport, const Endpoint& own, const Endpoint& other) {
    const ULONG family = static_cast<ULONG>(own.family);
    if (transport == SocketTransport::udp) {
        const auto table = read_table([&](void* buffer, DWORD* size) {
            return GetExtendedUdpTable(buffer, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
        });
        if (table.empty()) return std::nullopt;
        if (own.family == AF_INET) {
            const auto* t = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
            for (DWORD i = 0; i < t->dwNumEntries; ++i) {
                const auto& row = t->table[i];
                if (!same_port(row.dwLocalPort, own.port)) continue;
                if (row.dwLocalAddr == 0 || std::memcmp(&row.dwLocalAddr, own.address, 4) == 0) return row.dwOwningPid;
            }
        } else {
            const auto* t = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(table.data());
            for (DWORD i = 0; i < t->dwNumEntries; ++i) {
                const auto& row = t->table[i];
                if (!same_port(row.dwLocalPort, own.port)) continue;
                if (all_zero(row.ucLocalAddr, 16) || std::memcmp(row.ucLocalAddr, own.address, 16) == 0) {
                    return row.dwOwningPid;
                }
            }
        }
        return std::nullopt;
    }
    const auto table = read_table([&](void* buffer, DWORD* size) {
        return GetExtendedTcpTable(buffer, size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    });
    if (table.empty()) return std::nullopt;
    if (own.family == AF_INET) {
        const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const auto& row = t->table[i];
            if (same_port(row.dwLocalPort, own.port) && same_port(row.dwRemotePort, other.port) &&
                std::memcmp(&row.dwLocalAddr, own.address, 4) == 0 && std::memcmp(&row.dwRemoteAddr, other.address, 4) == 0) {
                return row.dwOwningPid;
            }
        }
    } else {
        const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const auto& row = t->table[i];
            if (same_port(row.dwLocalPort, own.port) && same_port(row.dwRemotePort, other.port) &&
                std::memcmp(row.ucLocalAddr, own.address, 16) == 0 && std::memcmp(row.ucRemoteAddr, other.address, 16) == 0) {
                return row.dwOwningPid;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> user_of(DWORD pid) {
    win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return std::nullopt;
    win::Handle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
    std::string sid = win::narrow(text);
    LocalFree(text);
    return "sid:" + sid;
}

}  // namespace socket_owner_windows

std::optional<std::string> socket_owner(SocketTransport transport, const sockaddr* client, const sockaddr* server) {
    using namespace socket_owner_windows;
    const Endpoint own = endpoint_of(client);
    const Endpoint other = endpoint_of(server);
    if (own.family == AF_UNSPEC || own.family != other.family) return std::nullopt;
    const auto pid = owning_pid(transport, own, other);
    if (!pid) return std::nullopt;
    return user_of(*pid);
}

}  // namespace murvello_service::platform
