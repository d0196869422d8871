// Socket owners through IP Helper's tables of endpoints with their owning
// process, and that process's user.
#include "platform/socket_owner.h"
#include "platform/socket_endpoint.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <cstdint>
#include <optional>
#include <cstring>
#include <mutex>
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
    const auto raw = socket_endpoint(sa);
    Endpoint e;
    e.family = raw.family;
    std::memcpy(e.address, raw.address.data(), raw.address.size());
    e.port = raw.port;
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

// The row of the table that is the socket; nothing when it is not there.
std::optional<DWORD> find_pid(const std::vector<std::uint8_t>& table, SocketTransport transport, const Endpoint& own,
                              const Endpoint& other) {
    if (table.empty()) return std::nullopt;
    if (transport == SocketTransport::udp) {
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

// Reading a table costs a walk of every endpoint of the machine: what was
// read is kept a moment, shared by every thread, and read again at once only
// when the socket is missing from a copy that is not brand new (it may have
// been opened since).
struct CachedTable {
    std::vector<std::uint8_t> rows;
    ULONGLONG read_at = 0;
    bool read = false;
};

struct Caches {
    std::mutex mutex;
    CachedTable tables[2][2];  // [udp, tcp][IPv4, IPv6]
    struct Known {
        DWORD pid;
        ULONGLONG at;
        std::optional<std::string> user;
    };
    std::vector<Known> users;
};

// Never destroyed: threads may still look up while the process ends.
Caches& caches() {
    static Caches* all = new Caches();
    return *all;
}

std::optional<DWORD> owning_pid(SocketTransport transport, const Endpoint& own, const Endpoint& other) {
    constexpr ULONGLONG kFreshMs = 50;
    constexpr ULONGLONG kRereadAfterMs = 5;
    auto& all = caches();
    std::lock_guard lock(all.mutex);
    auto& cached = all.tables[transport == SocketTransport::udp ? 0 : 1][own.family == AF_INET ? 0 : 1];
    const ULONG family = static_cast<ULONG>(own.family);
    const auto refresh = [&] {
        cached.rows = transport == SocketTransport::udp
                          ? read_table([&](void* buffer, DWORD* size) {
                                return GetExtendedUdpTable(buffer, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
                            })
                          : read_table([&](void* buffer, DWORD* size) {
                                return GetExtendedTcpTable(buffer, size, FALSE, family,
                                                           TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
                            });
        cached.read_at = GetTickCount64();
        cached.read = true;
    };
    const ULONGLONG now = GetTickCount64();
    if (!cached.read || now - cached.read_at > kFreshMs) refresh();
    auto pid = find_pid(cached.rows, transport, own, other);
    if (!pid && GetTickCount64() - cached.read_at > kRereadAfterMs) {
        refresh();
        pid = find_pid(cached.rows, transport, own, other);
    }
    return pid;
}

std::optional<std::string> read_user(DWORD pid) {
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

// A process's user for a second: the same senders ask again and again.
std::optional<std::string> user_of(DWORD pid) {
    constexpr ULONGLONG kKeptMs = 1000;
    auto& all = caches();
    {
        std::lock_guard lock(all.mutex);
        const ULONGLONG now = GetTickCount64();
        std::erase_if(all.users, [&](const Caches::Known& k) { return now - k.at > kKeptMs; });
        for (const auto& k : all.users) {
            if (k.pid == pid) return k.user;
        }
    }
    auto user = read_user(pid);
    std::lock_guard lock(all.mutex);
    if (all.users.size() < 256) all.users.push_back({pid, GetTickCount64(), user});
    return user;
}

// Wine lists the sockets but names no owning process for them (PID 0), and
// reading its tables walks every process of the host, far too slowly to do
// while queries wait: there the owner is not looked for.
bool under_wine() {
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

}  // namespace socket_owner_windows

// The system tells no one of closed sockets here.
bool ClosedUdpPorts::start() { return false; }
void ClosedUdpPorts::stop() {}
bool ClosedUdpPorts::take(std::vector<std::uint16_t>&) { return false; }

std::optional<std::uint32_t> socket_owning_pid(SocketTransport transport, const sockaddr* client, const sockaddr* server) {
    using namespace socket_owner_windows;
    const Endpoint own = endpoint_of(client);
    const Endpoint other = endpoint_of(server);
    if (own.family == AF_UNSPEC || own.family != other.family) return std::nullopt;
    const auto pid = owning_pid(transport, own, other);
    if (!pid) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

std::optional<std::string> socket_owner(SocketTransport transport, const sockaddr* client, const sockaddr* server) {
    using namespace socket_owner_windows;
    if (under_wine()) return std::nullopt;
    const Endpoint own = endpoint_of(client);
    const Endpoint other = endpoint_of(server);
    if (own.family == AF_UNSPEC || own.family != other.family) return std::nullopt;
    const auto pid = owning_pid(transport, own, other);
    // 0 is no process (wine reports it for sockets it cannot place).
    if (!pid || *pid == 0) return std::nullopt;
    return user_of(*pid);
}

}  // namespace murvello_service::platform
