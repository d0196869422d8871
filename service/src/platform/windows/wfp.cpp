// The Filtering Platform through fwpuclnt (Fwpm* calls). Result codes are
// the engine's own, passed up unchanged.
#include "platform/wfp.h"

#include "platform/windows/win_text.h"

#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>

#include <atomic>
#include <cstdio>
#include <cstring>

// Flags the SDK documents and this build's headers lack.
#ifndef FWPM_PROVIDER_FLAG_PERSISTENT
#define FWPM_PROVIDER_FLAG_PERSISTENT 0x00000001
#endif
#ifndef FWPM_SUBLAYER_FLAG_PERSISTENT
#define FWPM_SUBLAYER_FLAG_PERSISTENT 0x00000001
#endif
#ifndef FWPM_FILTER_FLAG_PERSISTENT
#define FWPM_FILTER_FLAG_PERSISTENT 0x00000001
#endif

namespace murvello_service::platform::wfp {

namespace {

// Layer and condition keys as the SDK documents them (fwpmu.h).
constexpr GUID kLayerAleAuthConnectV4 = {0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerAleAuthConnectV6 = {0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kConditionAleAppId = {0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
constexpr GUID kConditionIpProtocol = {0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr GUID kConditionIpRemotePort = {0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kConditionIpRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};

// A GUID is 4 + 2 + 2 + 8 bytes with no padding between them, so comparing the raw memory compares
// the values.
bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads the braced form only, in either letter case, and leaves *out untouched when it returns
// false. The methods below run each key through this before they call the engine.
bool parse_guid(const std::string& text, GUID* out) {
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    char end = 0;
    // Twelve conversions are three leading groups, eight single bytes and the character after
    // them, which has to be the closing brace. The scan alone would accept text after that brace;
    // the length test refuses it: 32 digits, 4 hyphens and 2 braces make 38.
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7], &end) != 12 ||
        end != '}' || text.size() != 38) {
        return false;
    }
    out->Data1 = d1;
    out->Data2 = static_cast<unsigned short>(d2);
    out->Data3 = static_cast<unsigned short>(d3);
    for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<unsigned char>(b[i]);
    return true;
}

// Writes upper-case digits, which parse_guid reads back to the same GUID. Text compared with a key
// from filter_enum has to allow for a key that was first written in lower case.
std::string format_guid(const GUID& g) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// The returned reference is to a constant of this file, so it stays valid after the call. A value
// other than AleAuthConnectV4 gives the V6 key.
const GUID& layer_key(Layer layer) {
    return layer == Layer::AleAuthConnectV4 ? kLayerAleAuthConnectV4 : kLayerAleAuthConnectV6;
}

// Picks the condition key for filter_add. A value that matches no case falls through to the
// protocol key after the switch.
const GUID& field_key(Field field) {
    switch (field) {
    case Field::AleAppId: return kConditionAleAppId;
    case Field::IpProtocol: return kConditionIpProtocol;
    case Field::IpRemotePort: return kConditionIpRemotePort;
    case Field::IpRemoteAddress: return kConditionIpRemoteAddress;
    }
    return kConditionIpProtocol;
}

// Returned for a malformed key before the engine is called, so callers handle it like the engine's
// own codes.
constexpr DWORD kInvalidParameter = ERROR_INVALID_PARAMETER;

// Owns the engine handle for its whole life and closes it when destroyed. Each method translates
// the portable structures to the native ones on its own stack, makes one engine call and hands its
// code back, so no native structure outlives a method.
class WindowsEngine final : public Engine {
public:
    explicit WindowsEngine(HANDLE engine) : engine_(engine) {}
    ~WindowsEngine() override { FwpmEngineClose0(engine_); }

    std::uint32_t provider_add(const Provider& p) override {
        FWPM_PROVIDER0 native{};
        if (!parse_guid(p.key, &native.providerKey)) return kInvalidParameter;
        // The native structure takes only pointers, so the widened texts need names of their own
        // and must live until the add call returns; temporaries would be gone by then.
        std::wstring name = win::widen(p.name), description = win::widen(p.description),
                     service = win::widen(p.service_name);
        native.displayData.name = name.data();
        native.displayData.description = description.data();
        native.flags = p.persistent ? FWPM_PROVIDER_FLAG_PERSISTENT : 0;
        // An empty service name becomes a null pointer, which says that no service is tied to the
        // provider, instead of a pointer to an empty name.
        native.serviceName = p.service_name.empty() ? nullptr : service.data();
        return FwpmProviderAdd0(engine_, &native, nullptr);
    }

    std::uint32_t sublayer_add(const SubLayer& s) override {
        FWPM_SUBLAYER0 native{};
        GUID provider{};
        // Both keys are required here, the sublayer's own and that of its provider. Either one
        // malformed ends the call with nothing added.
        if (!parse_guid(s.key, &native.subLayerKey) || !parse_guid(s.provider_key, &provider)) return kInvalidParameter;
        std::wstring name = win::widen(s.name), description = win::widen(s.description);
        native.displayData.name = name.data();
        native.displayData.description = description.data();
        native.flags = s.persistent ? FWPM_SUBLAYER_FLAG_PERSISTENT : 0;
        // Points at the local above, which lives until the add call has returned.
        native.providerKey = &provider;
        native.weight = s.weight;
        return FwpmSubLayerAdd0(engine_, &native, nullptr);
    }

    std::uint32_t provider_delete_by_key(const std::string& key) override {
        GUID g{};
        if (!parse_guid(key, &g)) return kInvalidParameter;
        return FwpmProviderDeleteByKey0(engine_, &g);
    }

    std::uint32_t sublayer_delete_by_key(const std::string& key) override {
        GUID g{};
        if (!parse_guid(key, &g)) return kInvalidParameter;
        return FwpmSubLayerDeleteByKey0(engine_, &g);
    }

    // Zero flags ask for a read/write transaction. What is added or deleted on this engine
    // afterwards takes effect at the commit, or is undone by the abort.
    std::uint32_t transaction_begin() override { return FwpmTransactionBegin0(engine_, 0); }
    std::uint32_t transaction_commit() override { return FwpmTransactionCommit0(engine_); }
    std::uint32_t transaction_abort() override { return FwpmTransactionAbort0(engine_); }

    // Builds the native filter and its conditions, then adds it in one call. Keys are checked
    // first and a wrongly sized address stops the loop, so a refused filter never reaches the
    // engine.
    std::uint32_t filter_add(const Filter& f, std::uint64_t* id) override {
        FWPM_FILTER0 native{};
        GUID provider{};
        // The filter's own key is optional: an empty one skips the parse, while a non-empty one
        // has to be well formed. The provider and sublayer keys below have no such exception.
        if (!f.key.empty() && !parse_guid(f.key, &native.filterKey)) return kInvalidParameter;
        if (!parse_guid(f.provider_key, &provider) || !parse_guid(f.sublayer_key, &native.subLayerKey)) {
            return kInvalidParameter;
        }
        std::wstring name = win::widen(f.name), description = win::widen(f.description);
        native.displayData.name = name.data();
        native.displayData.description = description.data();
        native.flags = f.persistent ? FWPM_FILTER_FLAG_PERSISTENT : 0;
        native.providerKey = &provider;
        native.layerKey = layer_key(f.layer);
        native.weight.type = FWP_UINT8;
        native.weight.uint8 = f.weight;
        native.action.type = f.action == Action::Block ? FWP_ACTION_BLOCK : FWP_ACTION_PERMIT;

        // The values must stay where the conditions point until the call returns.
        std::vector<FWPM_FILTER_CONDITION0> conditions(f.conditions.size());
        // Slot i of each vector serves condition i, and slots that its type does not need stay
        // unused. The vectors get their full size here and never grow, because the conditions keep
        // addresses of their elements and a reallocation would leave those dangling.
        std::vector<FWP_BYTE_BLOB> blobs(f.conditions.size());
        std::vector<FWP_BYTE_ARRAY16> arrays(f.conditions.size());
        std::vector<std::vector<std::uint8_t>> bytes(f.conditions.size());
        for (std::size_t i = 0; i < f.conditions.size(); ++i) {
            const auto& c = f.conditions[i];
            auto& n = conditions[i];
            n.fieldKey = field_key(c.field);
            // Conditions are tests for equality only; ranges and masks have no form here.
            n.matchType = FWP_MATCH_EQUAL;
            switch (c.type) {
            case ValueType::ByteBlob:
                // Copied because the blob wants a pointer to mutable bytes and the filter passed
                // in is const.
                bytes[i] = c.bytes;
                blobs[i].size = static_cast<UINT32>(bytes[i].size());
                blobs[i].data = bytes[i].data();
                n.conditionValue.type = FWP_BYTE_BLOB_TYPE;
                n.conditionValue.byteBlob = &blobs[i];
                break;
            case ValueType::Uint8:
                n.conditionValue.type = FWP_UINT8;
                // The cast keeps the low 8 bits, so the caller has to pass a number that fits: 6
                // for TCP stays 6. The 16-bit case below follows the same rule for ports.
                n.conditionValue.uint8 = static_cast<UINT8>(c.number);
                break;
            case ValueType::Uint16:
                n.conditionValue.type = FWP_UINT16;
                n.conditionValue.uint16 = static_cast<UINT16>(c.number);
                break;
            case ValueType::Uint32:
                n.conditionValue.type = FWP_UINT32;
                n.conditionValue.uint32 = c.number;
                break;
            case ValueType::ByteArray16:
                // An IPv6 address is exactly 16 bytes. The test has to come before the copy, which
                // reads that many whatever the vector holds.
                if (c.bytes.size() != 16) return kInvalidParameter;
                std::memcpy(arrays[i].byteArray16, c.bytes.data(), 16);
                n.conditionValue.type = FWP_BYTE_ARRAY16_TYPE;
                n.conditionValue.byteArray16 = &arrays[i];
                break;
            }
        }
        native.numFilterConditions = static_cast<UINT32>(conditions.size());
        // A filter without conditions is valid and matches all traffic of its layer.
        native.filterCondition = conditions.empty() ? nullptr : conditions.data();
        UINT64 assigned = 0;
        const DWORD rc = FwpmFilterAdd0(engine_, &native, nullptr, &assigned);
        // The id is the engine's handle for filter_delete_by_id. It is written only on success,
        // and a caller with no use for it may pass null.
        if (rc == ERROR_SUCCESS && id) *id = assigned;
        return rc;
    }

    std::uint32_t filter_delete_by_id(std::uint64_t id) override { return FwpmFilterDeleteById0(engine_, id); }

    // Opens a listing of one provider's filters at one layer. The handle travels as an integer to
    // keep Windows types out of the interface; pass it to filter_enum and finally to
    // filter_destroy_enum_handle. *handle is written only on success.
    std::uint32_t filter_create_enum_handle(const std::string& provider_key, Layer layer,
                                            std::uint64_t* handle) override {
        GUID provider{};
        if (!parse_guid(provider_key, &provider)) return kInvalidParameter;
        FWPM_FILTER_ENUM_TEMPLATE0 query{};
        query.providerKey = &provider;
        query.layerKey = layer_key(layer);
        query.enumType = FWP_FILTER_ENUM_OVERLAPPING;
        // All bits set means that filters are listed whatever their action; a narrower mask would
        // leave some out.
        query.actionMask = 0xFFFFFFFF;
        HANDLE h = nullptr;
        const DWORD rc = FwpmFilterCreateEnumHandle0(engine_, &query, &h);
        if (rc == ERROR_SUCCESS) *handle = reinterpret_cast<std::uint64_t>(h);
        return rc;
    }

    // Fetches the next page, at most `requested` filters, and replaces what *entries held. A
    // failure leaves *entries as it was; an exhausted listing succeeds with an empty vector.
    // Conditions are not read back, so a listed Filter cannot be compared with an added one on
    // them.
    std::uint32_t filter_enum(std::uint64_t handle, std::uint32_t requested, std::vector<Filter>* entries) override {
        FWPM_FILTER0** page = nullptr;
        UINT32 returned = 0;
        const DWORD rc = FwpmFilterEnum0(engine_, reinterpret_cast<HANDLE>(handle), requested, &page, &returned);
        if (rc != ERROR_SUCCESS) return rc;
        entries->clear();
        for (UINT32 i = 0; i < returned; ++i) {
            const auto* n = page[i];
            Filter f;
            f.id = n->filterId;
            f.key = format_guid(n->filterKey);
            // Names, descriptions and the provider key may be null and are then left at their
            // defaults. What is present is copied, since the page is freed below.
            if (n->displayData.name) f.name = win::narrow(n->displayData.name);
            if (n->displayData.description) f.description = win::narrow(n->displayData.description);
            f.persistent = (n->flags & FWPM_FILTER_FLAG_PERSISTENT) != 0;
            if (n->providerKey) f.provider_key = format_guid(*n->providerKey);
            f.layer = same(n->layerKey, kLayerAleAuthConnectV6) ? Layer::AleAuthConnectV6 : Layer::AleAuthConnectV4;
            f.sublayer_key = format_guid(n->subLayerKey);
            // Other weight types are skipped, leaving the default weight of Filter; filter_add
            // writes this type only.
            if (n->weight.type == FWP_UINT8) f.weight = n->weight.uint8;
            // What is not a plain permit is reported as Block, other action types included.
            f.action = n->action.type == FWP_ACTION_PERMIT ? Action::Permit : Action::Block;
            entries->push_back(std::move(f));
        }
        // The engine allocated the page and its filters as one block, so this single call frees
        // them together, after the last read of them.
        FwpmFreeMemory0(reinterpret_cast<void**>(&page));
        return ERROR_SUCCESS;
    }

    std::uint32_t filter_destroy_enum_handle(std::uint64_t handle) override {
        return FwpmFilterDestroyEnumHandle0(engine_, reinterpret_cast<HANDLE>(handle));
    }

private:
    HANDLE engine_;
};

}  // namespace

// *engine is set only on success; from then on the object owns the handle and closes it when
// destroyed.
std::uint32_t engine_open(std::unique_ptr<Engine>* engine) {
    HANDLE h = nullptr;
    // No session: nothing added through it is dynamic.
    const DWORD rc = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h);
    if (rc != ERROR_SUCCESS) return rc;
    *engine = std::make_unique<WindowsEngine>(h);
    return kOk;
}

// Whether the engine can be opened at all. Systems without the Filtering
// Platform (wine among them) answer ERROR_NOT_SUPPORTED there, while some of
// their other Fwpm* entry points are bare stubs that end the process: nothing
// else is called before this says the engine is there. Success is kept;
// a failure is asked again next time.
std::uint32_t engine_available() {
    static std::atomic<bool> seen{false};
    // Several threads may get past this test before the first success is stored. Each then opens
    // and closes a handle of its own, so no lock is needed.
    if (seen.load()) return kOk;
    HANDLE h = nullptr;
    const DWORD rc = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h);
    if (rc != ERROR_SUCCESS) return rc;
    FwpmEngineClose0(h);
    seen.store(true);
    return kOk;
}

// Gives the application id bytes that an AleAppId condition compares with. *blob changes only on
// success.
std::uint32_t app_id_from_file_name(const std::filesystem::path& path, std::vector<std::uint8_t>* blob) {
    if (const auto rc = engine_available(); rc != kOk) return rc;
    FWP_BYTE_BLOB* native = nullptr;
    const DWORD rc = FwpmGetAppIdFromFileName0(path.c_str(), &native);
    if (rc != ERROR_SUCCESS) return rc;
    // Copied before the free below, since the engine's buffer is gone after it.
    blob->assign(native->data, native->data + native->size);
    FwpmFreeMemory0(reinterpret_cast<void**>(&native));
    return kOk;
}

std::string error_message(std::uint32_t code) {
    std::string text = win::system_message(code);
    if (text.empty()) return "erro desconhecido do WFP";
    // system_message strips trailing periods, so this puts exactly one back: "Access is denied"
    // becomes "Access is denied."
    if (text.back() != '.') text += '.';
    return text;
}

}  // namespace murvello_service::platform::wfp
