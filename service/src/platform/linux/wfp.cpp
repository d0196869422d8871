// Filtering Platform stand-in: the engine's objects live in one JSON file
// under the platform root, so they outlive the process like persistent
// filters do. A transaction works on a copy taken under an exclusive file
// lock; commit writes the copy back, abort drops it.
#include "platform/wfp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/linux/platform_root.h"

namespace murvello_service::platform::wfp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---- fault injection -------------------------------------------------------

struct Fault {
    // The failing call itself is counted: 1 makes the very next call fail, 3 lets two calls
    // through first.
    int remaining = 0;  // uses left before the failing one
    std::uint32_t code = 0;
};

std::mutex g_fault_mutex;
// Keyed by the call name that each engine method passes to injected(). One name holds one pending
// fault, and the map is shared by the engines in the process, hence the mutex.
std::map<std::string, Fault> g_faults;

// Each engine method asks here before doing anything else, so a call counts towards its fault even
// if it would have been refused for another reason. Callers treat any nonzero result as the
// failure to return.
std::uint32_t injected(const char* call) {
    std::lock_guard lock(g_fault_mutex);
    auto it = g_faults.find(call);
    if (it == g_faults.end()) return kOk;
    // With a count of 3 the calls see 2, then 1, and pass; the third reaches 0 and falls through
    // to the failure.
    if (--it->second.remaining > 0) return kOk;
    const auto code = it->second.code;
    // A fault fires once: after the entry is gone, later calls of the same name succeed again. The
    // code is copied out first because erasing destroys it.
    g_faults.erase(it);
    return code;
}

// ---- persistence -----------------------------------------------------------

struct Data {
    // Both counters are saved with the objects, so an id or generated key is not handed out again
    // after its filter was deleted or the process restarted.
    std::uint64_t next_id = 0x10000;
    std::uint64_t next_key = 1;
    Store store;
};

fs::path store_dir() { return linux_impl::platform_root() / "wfp"; }
fs::path store_file() { return store_dir() / "engine.json"; }

// Maps a stored name back to its value. A name not in the list yields the first pair's value, so
// the list must not be empty and its first entry doubles as the default. A JSON value that is not
// a string throws, which load() catches.
template <typename E>
E enum_from(const json& j, std::initializer_list<std::pair<const char*, E>> names) {
    for (const auto& [n, e] : names) {
        if (j.get<std::string>() == n) return e;
    }
    return names.begin()->second;
}

json to_json(const Condition& c) {
    json j = {{"field", field_name(c.field)}, {"type", value_type_name(c.type)}};
    // Just the member that the type uses is written; the other one comes back with its default
    // value after a reload.
    if (c.type == ValueType::ByteBlob || c.type == ValueType::ByteArray16) {
        j["bytes"] = c.bytes;
    } else {
        j["number"] = c.number;
    }
    return j;
}

// Field and type must be present, or at() throws and the whole load is given up. The value members
// are optional, matching to_json(), which writes one of the two. The names listed here must stay
// the same as those field_name() and value_type_name() produce.
Condition condition_from(const json& j) {
    Condition c;
    c.field = enum_from<Field>(j.at("field"), {{"FWPM_CONDITION_ALE_APP_ID", Field::AleAppId},
                                                {"FWPM_CONDITION_IP_PROTOCOL", Field::IpProtocol},
                                                {"FWPM_CONDITION_IP_REMOTE_PORT", Field::IpRemotePort},
                                                {"FWPM_CONDITION_IP_REMOTE_ADDRESS", Field::IpRemoteAddress}});
    c.type = enum_from<ValueType>(j.at("type"), {{"FWP_BYTE_BLOB_TYPE", ValueType::ByteBlob},
                                                  {"FWP_UINT8", ValueType::Uint8},
                                                  {"FWP_UINT16", ValueType::Uint16},
                                                  {"FWP_UINT32", ValueType::Uint32},
                                                  {"FWP_BYTE_ARRAY16_TYPE", ValueType::ByteArray16}});
    if (j.contains("bytes")) j.at("bytes").get_to(c.bytes);
    if (j.contains("number")) c.number = j.at("number").get<std::uint32_t>();
    return c;
}

// Enumerations are stored by name rather than number, so reordering them in the header leaves
// existing files readable. A member added here has to be read back in data_from() as well, or it
// is lost at the next load and save.
json to_json(const Data& d) {
    json providers = json::array(), sublayers = json::array(), filters = json::array();
    for (const auto& p : d.store.providers) {
        providers.push_back({{"key", p.key}, {"name", p.name}, {"description", p.description},
                             {"persistent", p.persistent}, {"service_name", p.service_name}});
    }
    for (const auto& s : d.store.sublayers) {
        sublayers.push_back({{"key", s.key}, {"name", s.name}, {"description", s.description},
                             {"persistent", s.persistent}, {"provider_key", s.provider_key}, {"weight", s.weight}});
    }
    for (const auto& f : d.store.filters) {
        json conds = json::array();
        for (const auto& c : f.conditions) conds.push_back(to_json(c));
        filters.push_back({{"id", f.id}, {"key", f.key}, {"name", f.name}, {"description", f.description},
                           {"persistent", f.persistent}, {"provider_key", f.provider_key},
                           {"layer", layer_name(f.layer)}, {"sublayer_key", f.sublayer_key},
                           {"weight", f.weight}, {"conditions", conds},
                           {"action", f.action == Action::Block ? "FWP_ACTION_BLOCK" : "FWP_ACTION_PERMIT"}});
    }
    return {{"next_id", d.next_id}, {"next_key", d.next_key}, {"providers", providers},
            {"sublayers", sublayers}, {"filters", filters}};
}

Data data_from(const json& j) {
    Data d;
    // A file without the counters still loads and starts them from their initial values; the three
    // object lists, by contrast, are required.
    d.next_id = j.value("next_id", d.next_id);
    d.next_key = j.value("next_key", d.next_key);
    for (const auto& p : j.at("providers")) {
        // The values are matched by position, so their order must follow the declaration order of
        // the members.
        d.store.providers.push_back({p.at("key"), p.at("name"), p.at("description"), p.at("persistent"),
                                     p.at("service_name")});
    }
    for (const auto& s : j.at("sublayers")) {
        d.store.sublayers.push_back({s.at("key"), s.at("name"), s.at("description"), s.at("persistent"),
                                     s.at("provider_key"), s.at("weight")});
    }
    for (const auto& f : j.at("filters")) {
        Filter out;
        out.id = f.at("id");
        out.key = f.at("key");
        out.name = f.at("name");
        out.description = f.at("description");
        out.persistent = f.at("persistent");
        out.provider_key = f.at("provider_key");
        out.layer = enum_from<Layer>(f.at("layer"), {{"FWPM_LAYER_ALE_AUTH_CONNECT_V4", Layer::AleAuthConnectV4},
                                                      {"FWPM_LAYER_ALE_AUTH_CONNECT_V6", Layer::AleAuthConnectV6}});
        out.sublayer_key = f.at("sublayer_key");
        out.weight = f.at("weight");
        for (const auto& c : f.at("conditions")) out.conditions.push_back(condition_from(c));
        out.action = f.at("action") == "FWP_ACTION_BLOCK" ? Action::Block : Action::Permit;
        d.store.filters.push_back(std::move(out));
    }
    return d;
}

// A file that is absent, unreadable or does not parse gives an empty store with fresh counters.
// Readers may call this without the lock, because save() swaps in a finished file and never edits
// the current one in place.
Data load() {
    std::ifstream in(store_file(), std::ios::binary);
    if (!in) return {};
    try {
        return data_from(json::parse(in));
    } catch (const std::exception&) {
        return {};
    }
}

// Callers hold the FileLock: the temporary name is fixed, so two writers at once would write over
// each other's data. On failure the previous engine.json is still there unchanged.
bool save(const Data& d) {
    const auto tmp = store_dir() / "engine.json.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << to_json(d).dump(2);
        // Flushing here brings write errors, such as a full disk, to light before the rename. The
        // enclosing block then closes the stream, so a complete file is what gets renamed.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    // The temporary file sits in the same directory, so the rename stays within one file system
    // and replaces the old file in a single step.
    fs::rename(tmp, store_file(), ec);
    return !ec;
}

// The engine serialises writers, also across processes.
class FileLock {
public:
    // Waits until the present holder lets go. Every FileLock opens the file anew, and flock()
    // treats separate opens as rivals even within one process, so a thread that already holds one
    // would block itself by making a second.
    FileLock() {
        std::error_code ec;
        fs::create_directories(store_dir(), ec);
        fd_ = ::open((store_dir() / "engine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    // The lock file itself is left in place. If it were removed, a waiter could lock the removed
    // file while a newcomer locks a new one, and both would go ahead.
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The counter fills the last twelve hex digits: 1 ends in 000000000001 and 26 in 00000000001A. The
// text is 38 characters plus the terminator, which fits the 40-byte buffer. The counter advances
// in the given Data, so it lasts only if that copy is saved.
std::string new_key(Data& d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{00000000-0000-4000-8000-%012llX}",
                  static_cast<unsigned long long>(d.next_key++));
    return buf;
}

// Changes go through write(), which applies them either to the open transaction's copy or to a
// freshly loaded one that is saved at once. The file lock guards the file, not the members here,
// so one engine object should not be used from several threads at the same time.
class EngineImpl final : public Engine {
public:
    ~EngineImpl() override {
        // Closing an engine with an open transaction aborts it.
        txn_.reset();
        // The lock goes last, after the copy it protects.
        lock_.reset();
    }

    std::uint32_t provider_add(const Provider& provider) override {
        if (auto code = injected("FwpmProviderAdd0")) return code;
        return write([&](Data& d) -> std::uint32_t {
            for (const auto& p : d.store.providers) {
                // Returning a code other than kOk makes write() skip the save, so a refused change
                // leaves the file untouched.
                if (p.key == provider.key) return kFwpAlreadyExists;
            }
            d.store.providers.push_back(provider);
            return kOk;
        });
    }

    std::uint32_t sublayer_add(const SubLayer& sublayer) override {
        if (auto code = injected("FwpmSubLayerAdd0")) return code;
        return write([&](Data& d) -> std::uint32_t {
            for (const auto& s : d.store.sublayers) {
                if (s.key == sublayer.key) return kFwpAlreadyExists;
            }
            // A sublayer may have no provider, but one that names a provider needs it to exist
            // already; within a transaction, a provider added earlier in the same transaction
            // counts.
            bool provider_known = sublayer.provider_key.empty();
            for (const auto& p : d.store.providers) provider_known |= p.key == sublayer.provider_key;
            if (!provider_known) return 0x80320005;  // FWP_E_PROVIDER_NOT_FOUND
            d.store.sublayers.push_back(sublayer);
            return kOk;
        });
    }

    std::uint32_t provider_delete_by_key(const std::string& key) override {
        if (auto code = injected("FwpmProviderDeleteByKey0")) return code;
        return write([&](Data& d) -> std::uint32_t {
            auto& v = d.store.providers;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it->key == key) {
                    // The erase invalidates the iterator, so the loop must end here. One match is
                    // enough because the add method refuses duplicate keys.
                    v.erase(it);
                    return kOk;
                }
            }
            return kFwpNotFound;
        });
    }

    std::uint32_t sublayer_delete_by_key(const std::string& key) override {
        if (auto code = injected("FwpmSubLayerDeleteByKey0")) return code;
        return write([&](Data& d) -> std::uint32_t {
            auto& v = d.store.sublayers;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it->key == key) {
                    v.erase(it);
                    return kOk;
                }
            }
            return kFwpNotFound;
        });
    }

    std::uint32_t transaction_begin() override {
        if (auto code = injected("FwpmTransactionBegin0")) return code;
        // Checked before the lock is touched, so a second begin leaves the running transaction and
        // its lock as they were.
        if (txn_) return kFwpTxnInProgress;
        // Locking comes before loading. In the other order another process could save in between,
        // and the commit would then overwrite its changes with an older copy. The lock stays held
        // until commit, abort or destruction, and other writers wait that long.
        lock_.emplace();
        txn_ = load();
        return kOk;
    }

    std::uint32_t transaction_commit() override {
        if (auto code = injected("FwpmTransactionCommit0")) {
            // A failed commit leaves nothing of the transaction behind.
            txn_.reset();
            lock_.reset();
            return code;
        }
        if (!txn_) return kFwpNoTxnInProgress;
        // Saved while the lock is still held. The transaction ends below whether or not this
        // worked, so after a failed write the caller has to begin again.
        const bool saved = save(*txn_);
        txn_.reset();
        lock_.reset();
        return saved ? kOk : 0x80070005;  // E_ACCESSDENIED-like: the store could not be written
    }

    std::uint32_t transaction_abort() override {
        // Unlike an injected commit failure, this one leaves the transaction open with its lock
        // held; a further abort or closing the engine ends it.
        if (auto code = injected("FwpmTransactionAbort0")) return code;
        if (!txn_) return kFwpNoTxnInProgress;
        txn_.reset();
        lock_.reset();
        return kOk;
    }

    std::uint32_t filter_add(const Filter& filter, std::uint64_t* id) override {
        if (auto code = injected("FwpmFilterAdd0")) return code;
        return write([&](Data& d) -> std::uint32_t {
            // Both the provider and the sublayer must exist before the filter does. When both are
            // missing, the provider's error is the one reported.
            bool provider_known = false;
            for (const auto& p : d.store.providers) provider_known |= p.key == filter.provider_key;
            bool sublayer_known = false;
            for (const auto& s : d.store.sublayers) sublayer_known |= s.key == filter.sublayer_key;
            if (!provider_known) return 0x80320005;  // FWP_E_PROVIDER_NOT_FOUND
            if (!sublayer_known) return 0x80320007;  // FWP_E_SUBLAYER_NOT_FOUND
            // Works on a copy because the key and id are filled in here; an id the caller put in
            // the filter is ignored.
            Filter f = filter;
            if (f.key.empty() || f.key == "{00000000-0000-0000-0000-000000000000}") f.key = new_key(d);
            for (const auto& existing : d.store.filters) {
                if (existing.key == f.key) return kFwpAlreadyExists;
            }
            // Taken only after the checks have passed, so a refused filter uses up no id. In a new
            // store the first filter gets 65536 and the next 65537.
            f.id = d.next_id++;
            // The pointer may be null. It is filled before the store is written, so the value
            // counts only if the call returns kOk.
            if (id) *id = f.id;
            d.store.filters.push_back(std::move(f));
            return kOk;
        });
    }

    std::uint32_t filter_delete_by_id(std::uint64_t id) override {
        if (auto code = injected("FwpmFilterDeleteById0")) return code;
        return write([&](Data& d) -> std::uint32_t {
            auto& v = d.store.filters;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it->id == id) {
                    v.erase(it);
                    return kOk;
                }
            }
            return kFwpFilterNotFound;
        });
    }

    std::uint32_t filter_create_enum_handle(const std::string& provider_key, Layer layer,
                                            std::uint64_t* handle) override {
        if (auto code = injected("FwpmFilterCreateEnumHandle0")) return code;
        // Inside a transaction the caller sees its own uncommitted changes; otherwise the last
        // saved state. The matches are copied, so filters can be added or deleted while the
        // enumeration runs without disturbing it.
        const Data d = txn_ ? *txn_ : load();
        std::vector<Filter> matches;
        for (const auto& f : d.store.filters) {
            if (f.provider_key == provider_key && f.layer == layer) matches.push_back(f);
        }
        const auto h = next_handle_++;
        enums_[h] = {std::move(matches), 0};
        *handle = h;
        return kOk;
    }

    // Hands out the next batch and moves the position on. The end is not an error but kOk with an
    // empty list: five matches read two at a time come as 2, 2, 1 and then 0.
    std::uint32_t filter_enum(std::uint64_t handle, std::uint32_t requested, std::vector<Filter>* entries) override {
        if (auto code = injected("FwpmFilterEnum0")) return code;
        auto it = enums_.find(handle);
        if (it == enums_.end()) return kFwpInvalidEnumHandle;
        auto& [items, pos] = it->second;
        entries->clear();
        while (pos < items.size() && entries->size() < requested) entries->push_back(items[pos++]);
        ++enum_calls_;
        return kOk;
    }

    std::uint32_t filter_destroy_enum_handle(std::uint64_t handle) override {
        if (auto code = injected("FwpmFilterDestroyEnumHandle0")) return code;
        // erase() returns how many entries it removed, so an unknown or already destroyed handle
        // gives 0 and is reported as invalid.
        return enums_.erase(handle) ? kOk : kFwpInvalidEnumHandle;
    }

private:
    template <typename F>
    std::uint32_t write(F&& change) {
        // The transaction already holds the lock, and taking another here would block forever.
        // Nothing reaches the file until the commit.
        if (txn_) return change(*txn_);
        // Held from before the load until after the save, so the whole read, change and write is
        // one step to other writers.
        FileLock lock;
        Data d = load();
        const auto code = change(d);
        if (code != kOk) return code;
        return save(d) ? kOk : 0x80070005;
    }

    // Set and cleared together with lock_: while a copy exists, the lock is held.
    std::optional<Data> txn_;
    std::optional<FileLock> lock_;
    // Per handle, the copied matches and the index of the next one to hand out.
    std::map<std::uint64_t, std::pair<std::vector<Filter>, std::size_t>> enums_;
    std::uint64_t next_handle_ = 1;
    std::uint64_t enum_calls_ = 0;
};

}  // namespace

std::uint32_t engine_open(std::unique_ptr<Engine>* engine) {
    if (auto code = injected("FwpmEngineOpen0")) return code;
    std::error_code ec;
    // Creates the directory up front so that an unusable root is reported at opening. An existing
    // directory is no error, and on failure the caller's pointer is left as it was.
    fs::create_directories(store_dir(), ec);
    if (ec) return 0x80070005;
    *engine = std::make_unique<EngineImpl>();
    return kOk;
}

// The path is encoded as given, without resolving links or relative parts, so two spellings of one
// file give different blobs. If the file does not exist, the blob is left untouched.
std::uint32_t app_id_from_file_name(const fs::path& path, std::vector<std::uint8_t>* blob) {
    if (auto code = injected("FwpmGetAppIdFromFileName0")) return code;
    std::error_code ec;
    if (!fs::exists(path, ec)) return kErrorFileNotFound;
    // A deterministic blob: the path as NUL-terminated UTF-16LE (ASCII and
    // two-byte UTF-8 widened; enough for a stand-in).
    blob->clear();
    const auto text = path.string();
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        std::uint16_t unit = c;
        // A lead byte of the form 110xxxxx takes the following byte with it: C3 A9 gives (3 << 6)
        // | 0x29 = 0xE9, stored as E9 00. The length check keeps a lead byte at the very end from
        // reading past the text.
        if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            unit = static_cast<std::uint16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        }
        blob->push_back(static_cast<std::uint8_t>(unit & 0xFF));
        blob->push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    blob->push_back(0);
    blob->push_back(0);
    return kOk;
}

// The literal codes are the ones the methods above return without a named constant. A code given
// to fail_call() can be any number, so the default covers the rest.
std::string error_message(std::uint32_t code) {
    switch (code) {
        case kOk: return "A operação foi concluída com êxito.";
        case kErrorFileNotFound: return "O sistema não pode encontrar o arquivo especificado.";
        case kErrorAlreadyExists: return "Não é possível criar um arquivo já existente.";
        case kFwpFilterNotFound: return "O filtro não existe.";
        case 0x80320005: return "O provedor não existe.";
        case 0x80320007: return "A subcamada não existe.";
        case kFwpNotFound: return "O objeto não existe.";
        case kFwpAlreadyExists: return "Já existe um objeto com a mesma chave.";
        case kFwpTxnInProgress: return "O chamador já tem uma transação em andamento.";
        case kFwpNoTxnInProgress: return "O chamador não tem uma transação em andamento.";
        case kFwpInvalidEnumHandle: return "O identificador de enumeração é inválido.";
        case 0x80070005: return "Acesso negado.";
        default: return "código sem mensagem do sistema";
    }
}

namespace testing {

// Reads the file and not an engine's memory, so changes in an open transaction do not show until
// they are committed.
Store read_store() { return load().store; }

void fail_call(const std::string& call, int nth, std::uint32_t code) {
    std::lock_guard lock(g_fault_mutex);
    // Replaces a fault still pending for the same name, and its count starts over.
    g_faults[call] = {nth, code};
}

void clear_failures() {
    std::lock_guard lock(g_fault_mutex);
    g_faults.clear();
}

}  // namespace testing

}  // namespace murvello_service::platform::wfp
