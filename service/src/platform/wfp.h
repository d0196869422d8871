#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The Filtering Platform as the service uses it: a persistent engine holding
// providers, sublayers and filters, changed inside write transactions. On
// Windows these are the Fwpm* calls; every call returns the engine's result
// code (0 is success) like they do.
namespace murvello_service::platform::wfp {

inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kFwpFilterNotFound = 0x80320003;
inline constexpr std::uint32_t kFwpNotFound = 0x80320008;
inline constexpr std::uint32_t kFwpAlreadyExists = 0x80320009;
inline constexpr std::uint32_t kFwpTxnInProgress = 0x8032000B;
inline constexpr std::uint32_t kFwpNoTxnInProgress = 0x8032000D;
inline constexpr std::uint32_t kFwpInvalidEnumHandle = 0x8032001F;

enum class Layer { AleAuthConnectV4, AleAuthConnectV6 };
enum class Action { Block, Permit };
enum class Field { AleAppId, IpProtocol, IpRemotePort, IpRemoteAddress };
enum class ValueType { ByteBlob, Uint8, Uint16, Uint32, ByteArray16 };

const char* layer_name(Layer layer);
const char* field_name(Field field);
const char* value_type_name(ValueType type);

// Match type is always "equal".
struct Condition {
    Field field = Field::IpProtocol;
    ValueType type = ValueType::Uint8;
    std::uint32_t number = 0;          // Uint8, Uint16, Uint32
    std::vector<std::uint8_t> bytes;   // ByteBlob, ByteArray16
    bool operator==(const Condition&) const = default;
};

struct Provider {
    std::string key;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::string name;
    std::string description;
    bool persistent = false;
    std::string service_name;
};

struct SubLayer {
    std::string key;
    std::string name;
    std::string description;
    bool persistent = false;
    std::string provider_key;
    std::uint16_t weight = 0;
};

struct Filter {
    std::uint64_t id = 0;     // assigned by the engine
    std::string key;          // assigned by the engine when added all zero
    std::string name;
    std::string description;
    bool persistent = false;
    std::string provider_key;
    Layer layer = Layer::AleAuthConnectV4;
    std::string sublayer_key;
    std::uint8_t weight = 0;  // FWP_UINT8
    std::vector<Condition> conditions;
    Action action = Action::Block;
};

// An open engine session. Objects added through it are persistent and outlive it.
class Engine {
public:
    virtual ~Engine() = default;

    virtual std::uint32_t provider_add(const Provider& provider) = 0;
    virtual std::uint32_t sublayer_add(const SubLayer& sublayer) = 0;
    virtual std::uint32_t provider_delete_by_key(const std::string& key) = 0;
    virtual std::uint32_t sublayer_delete_by_key(const std::string& key) = 0;

    virtual std::uint32_t transaction_begin() = 0;
    virtual std::uint32_t transaction_commit() = 0;
    virtual std::uint32_t transaction_abort() = 0;

    virtual std::uint32_t filter_add(const Filter& filter, std::uint64_t* id) = 0;
    virtual std::uint32_t filter_delete_by_id(std::uint64_t id) = 0;

    // Enumeration of the filters of one provider in one layer, in pages.
    virtual std::uint32_t filter_create_enum_handle(const std::string& provider_key, Layer layer,
                                                    std::uint64_t* handle) = 0;
    virtual std::uint32_t filter_enum(std::uint64_t handle, std::uint32_t requested,
                                      std::vector<Filter>* entries) = 0;
    virtual std::uint32_t filter_destroy_enum_handle(std::uint64_t handle) = 0;
};

// FwpmEngineOpen0 (local engine, no session: nothing added is dynamic).
std::uint32_t engine_open(std::unique_ptr<Engine>* engine);

// FwpmGetAppIdFromFileName0: the application identifier blob of an executable.
std::uint32_t app_id_from_file_name(const std::filesystem::path& path, std::vector<std::uint8_t>* blob);

// The system's message for a result code, or a fixed text when it has none.
std::string error_message(std::uint32_t code);

// What the engine holds, for tests and the uninstaller's diagnostics.
struct Store {
    std::vector<Provider> providers;
    std::vector<SubLayer> sublayers;
    std::vector<Filter> filters;
};

namespace testing {
// The engine's persisted content as it stands.
Store read_store();
// Makes the nth use (counting from 1, from now) of the named call return code.
// Names are the Windows call names ("FwpmFilterAdd0", "FwpmTransactionCommit0", ...).
void fail_call(const std::string& call, int nth, std::uint32_t code);
// Forgets every injected failure and the use counts.
void clear_failures();
}  // namespace testing

}  // namespace murvello_service::platform::wfp
