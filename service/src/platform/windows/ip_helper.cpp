// IP Helper: the adapter list (GetAdaptersAddresses) and each interface's
// name servers (Get/SetInterfaceDnsSettings, Windows 10 2004 and later). The
// DNS settings calls are looked up at run time: the SDK headers of this build
// do not declare them, and a system without them answers ERROR_NOT_SUPPORTED.
#include "platform/ip_helper.h"

#include "platform/windows/win_text.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdio>
#include <vector>

namespace murvello_service::platform::ip_helper {

namespace {

// DNS_INTERFACE_SETTINGS as documented for netioapi.h (version 1).
struct NativeDnsSettings {
    // The system reads and fills this struct through a pointer, so the order and types of the
    // members must stay as they are.
    ULONG Version;
    ULONG64 Flags;
    PWSTR Domain;
    PWSTR NameServer;
    PWSTR SearchList;
    ULONG RegistrationEnabled;
    ULONG RegisterAdapterName;
    ULONG EnableLLMNR;
    ULONG QueryAdapterName;
    PWSTR ProfileNameServer;
};

using SetFn = DWORD(WINAPI*)(GUID, NativeDnsSettings*);
using GetFn = DWORD(WINAPI*)(GUID, NativeDnsSettings*);
using FreeFn = void(WINAPI*)(NativeDnsSettings*);

// Finds an iphlpapi.dll function by name, or returns null if the system has none. The module is
// never freed, so the pointers that callers keep in statics stay valid. Loading is limited to the
// System32 directory.
template <typename Fn>
Fn lookup(const char* name) {
    HMODULE module = GetModuleHandleW(L"iphlpapi.dll");
    if (!module) module = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

GUID to_native(const Guid& g) {
    GUID out{};
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[static_cast<std::size_t>(i)];
    return out;
}

}  // namespace

// The result is 38 characters, braces included, so 64 bytes leave room. A data1 of 0x1A2B prints
// as 00001A2B.
std::string Guid::to_string() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return buf;
}

// The caller chooses the buffer size. If it is too small, the system's error code is returned with
// the needed size in required_size, and the call can be repeated with that. The adapter list is
// changed only on success.
std::uint32_t get_adapters_addresses(std::size_t buffer_size, std::vector<Adapter>* adapters,
                                     std::size_t* required_size) {
    // At least one byte is allocated so that data() can be used, but a size of zero still passes a
    // null pointer below, which makes the call a pure size query.
    std::vector<unsigned char> buffer(buffer_size == 0 ? 1 : buffer_size);
    ULONG size = static_cast<ULONG>(buffer_size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    const ULONG rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                          buffer_size == 0 ? nullptr : first, &size);
    // Stored before the result is checked, because the size matters most when the buffer was too
    // small.
    if (required_size) *required_size = size;
    if (rc != ERROR_SUCCESS) return rc;
    adapters->clear();
    // The list nodes and their strings live inside the buffer, which dies with this function, so
    // each adapter is copied out.
    for (auto* a = first; a; a = a->Next) {
        Adapter out;
        out.adapter_name = a->AdapterName ? a->AdapterName : "";
        if (a->FriendlyName) out.friendly_name = win::narrow(a->FriendlyName);
        out.if_type = a->IfType;
        out.oper_status = static_cast<std::uint32_t>(a->OperStatus);
        adapters->push_back(std::move(out));
    }
    return kOk;
}

std::uint32_t set_interface_dns_settings(const Guid& interface_guid, const DnsSettings& settings) {
    // Looked up once, on the first call, and then reused, even when the result is null.
    static const auto set = lookup<SetFn>("SetInterfaceDnsSettings");
    if (!set) return ERROR_NOT_SUPPORTED;
    // An empty name-server text tells the system to go back to automatic.
    std::wstring servers = settings.name_server ? win::widen(*settings.name_server) : std::wstring();
    NativeDnsSettings native{};
    native.Version = settings.version;
    native.Flags = settings.flags;
    // The struct only points at the text, so servers must live until the call has returned.
    native.NameServer = servers.data();
    return set(to_native(interface_guid), &native);
}

std::uint32_t get_interface_dns_settings(const Guid& interface_guid, DnsSettings* settings) {
    static const auto get = lookup<GetFn>("GetInterfaceDnsSettings");
    static const auto release = lookup<FreeFn>("FreeInterfaceDnsSettings");
    // Both functions are required: settings that were read but could not be freed would leak.
    if (!get || !release) return ERROR_NOT_SUPPORTED;
    NativeDnsSettings native{};
    // The version must be filled in before the call, as it tells the system which layout to write.
    native.Version = kDnsSettingsVersion1;
    const DWORD rc = get(to_native(interface_guid), &native);
    if (rc != ERROR_SUCCESS) return rc;
    settings->version = native.Version;
    settings->flags = native.Flags;
    // A missing text and an empty one both become an unset name_server, meaning no servers are
    // configured on the interface by hand.
    if (native.NameServer && *native.NameServer) {
        settings->name_server = win::narrow(native.NameServer);
    } else {
        settings->name_server.reset();
    }
    // The strings belong to the system's allocation, so it is released only after the name servers
    // were copied. The failure path above returns earlier, with nothing to release.
    release(&native);
    return kOk;
}

}  // namespace murvello_service::platform::ip_helper
