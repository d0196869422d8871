// PIN verifiers: hashing, the two verifier files and the store that holds them.
#include "base/error.h"
#include "base/paths.h"
#include "platform/zones.h"
#include "base/date_time.h"
#include "ipc/log.h"
#include "json/tree.h"
#include "ipc/text.h"
#include "ipc/unlock.h"

#include <argon2.h>

#include <cctype>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace murvello_service::ipc::unlock {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each hash at the normal cost works in 64 MiB of memory, which is why HashTurns limits how many
// run at once.
constexpr std::uint32_t kMemoryKiB = 65536;
constexpr std::uint32_t kIterations = 3;
constexpr std::uint32_t kParallelism = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

struct HashCost {
    std::uint32_t memory_kib;
    std::uint32_t iterations;
};

// Argon2's floor (8 KiB, one pass). A build configured with
// MURVELLO_TEST_HOOKS lets the app's test suites, which start this program
// hundreds of times, ask for it through MURVELLO_TEST_CHEAP_PIN_HASH=1; any
// other build never reads that variable, so an installed service cannot be
// made to hash cheaply. Read at each hash so the service's own tests can
// check both costs in one process.
HashCost hash_cost() {
#if defined(MURVELLO_TEST_HOOKS) && MURVELLO_TEST_HOOKS
    const char* cheap = std::getenv("MURVELLO_TEST_CHEAP_PIN_HASH");
    if (cheap && std::string_view(cheap) == "1") {
        log::warn(log::kUnlock,
                  "PIN com hash de custo mínimo (MURVELLO_TEST_CHEAP_PIN_HASH=1): só para testes, nunca em uso real");
        return {8, 1};
    }
#endif
    return {kMemoryKiB, kIterations};
}

// Turns to hash, first come first served: ticket t runs once all but
// kConcurrentHashes - 1 of the tickets before it have finished.
class HashTurns {
public:
    // Holds one turn for its own lifetime: the constructor blocks until the turn comes and the
    // destructor gives it back, also when hashing throws. It cannot be copied, because a second
    // destructor would count the same turn as finished twice.
    class Turn {
    public:
        explicit Turn(HashTurns& turns) : turns_(turns) {
            std::unique_lock lock(turns_.mutex_);
            const std::uint64_t ticket = turns_.issued_++;
            // If kConcurrentHashes were 2, tickets 0 and 1 would pass at once, and ticket 2 would
            // wait until finished_ reached 1.
            turns_.changed_.wait(lock, [&] { return ticket < turns_.finished_ + kConcurrentHashes; });
        }
        ~Turn() {
            {
                std::lock_guard lock(turns_.mutex_);
                ++turns_.finished_;
            }
            // The waiters hold different tickets, so waking a single one could pick a thread whose
            // turn has not come and leave the right one asleep.
            turns_.changed_.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        HashTurns& turns_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both counters are guarded by mutex_ and only grow. Their difference is the number of turns
    // waiting or running.
    std::uint64_t issued_ = 0;
    std::uint64_t finished_ = 0;
};

// One queue serves the whole process. The local static is built on first use, which C++ makes safe
// between threads.
HashTurns& hash_turns() {
    static HashTurns turns;
    return turns;
}

// Reads an RFC 3339 time ("2026-01-02T03:04:05.5+01:00") and converts it to UTC.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(const std::string& s) {
    const auto t = date_time::parse_rfc3339(s);
    if (!t) return std::nullopt;
    // Digits finer than the system clock's own resolution are cut off.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*t);
}

// The cast is needed because isalnum is undefined for negative char values. The '=' padding sign
// is not accepted, since PHC strings use unpadded Base64.
bool is_b64_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

// Fields stay as text so that verify_against_verifier can write them back unchanged. An empty
// optional means the segment was absent.
struct Phc {
    std::string id;
    std::optional<std::string> version;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> salt;
    std::optional<std::string> hash;
};

// Reads the PHC string format; nothing when the text is not one.
std::optional<Phc> parse_phc(const std::string& s) {
    if (s.empty() || s[0] != '$') return std::nullopt;
    // Splits on '$' after the leading one: "$argon2id$v=19$m=65536,t=3,p=1$salt$hash" gives five
    // segments. Empty segments are kept, so the trailing '$' in "$argon2id$" is seen and refused
    // below.
    std::vector<std::string> seg;
    std::size_t start = 1;
    while (true) {
        std::size_t next = s.find('$', start);
        seg.push_back(s.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos) break;
        start = next + 1;
    }
    Phc phc;
    phc.id = seg[0];
    if (phc.id.empty() || phc.id.size() > 32) return std::nullopt;
    for (char c : phc.id) {
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
            return std::nullopt;
    }
    std::size_t i = 1;
    // The version is optional. At most nine digits are allowed, which keeps the number within 32
    // bits.
    if (i < seg.size() && seg[i].rfind("v=", 0) == 0) {
        std::string v = seg[i].substr(2);
        if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        phc.version = v;
        ++i;
    }
    // An '=' marks the parameter segment, as it cannot occur in a salt or hash. Without one, the
    // segment is left for the loop below to read as the salt.
    if (i < seg.size() && seg[i].find('=') != std::string::npos) {
        std::stringstream ss(seg[i]);
        std::string item;
        while (std::getline(ss, item, ',')) {
            auto eq = item.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) return std::nullopt;
            std::string name = item.substr(0, eq), value = item.substr(eq + 1);
            for (char c : name) {
                if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                      c == '-'))
                    return std::nullopt;
            }
            for (char c : value) {
                if (!(is_b64_char(c) || c == '.' || c == '-')) return std::nullopt;
            }
            phc.params.emplace_back(std::move(name), std::move(value));
        }
        // getline yields no empty item after a final comma, so "m=1," would otherwise pass as
        // "m=1".
        if (!seg[i].empty() && seg[i].back() == ',') return std::nullopt;
        ++i;
    }
    // Salt comes first, then hash, and both may be missing. The format allows that;
    // verify_against_verifier is what demands the two.
    for (auto* slot : {&phc.salt, &phc.hash}) {
        if (i >= seg.size()) break;
        if (seg[i].empty()) return std::nullopt;
        for (char c : seg[i]) {
            if (!is_b64_char(c)) return std::nullopt;
        }
        *slot = seg[i];
        ++i;
    }
    // Segments left over after the hash mean the text is not a PHC string.
    if (i != seg.size()) return std::nullopt;
    return phc;
}

// Reports the outcome through err, where 0 means success. An open that fails without setting errno
// becomes EIO, so it cannot pass for an empty file.
std::string read_whole(const fs::path& path, int& err) {
    err = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = errno ? errno : EIO;
        return {};
    }
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) err = EIO;
    return data;
}

// Writes a verifier file and keeps it readable by the service's user only.
void write_private(const FileWriter& writer, const fs::path& path, const std::string& bytes) {
    writer(path, bytes);
    std::error_code ec;
    // Set after the write, because the writer may have put a new file at this path with default
    // permissions.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
}

}  // namespace

FileWriter data_file_writer() {
    return [](const fs::path& path, const std::string& bytes) { paths::write_file_atomic(path, bytes); };
}

// Both length errors share one protocol code; their messages tell them apart. The return after the
// switch covers values outside the enum.
std::string_view UnlockError::code() const {
    switch (kind) {
        case UnlockErrorKind::ProofRequired: return protocol::code::proof_required;
        case UnlockErrorKind::ProofInvalid: return protocol::code::proof_invalid;
        case UnlockErrorKind::PinNotSet: return protocol::code::pin_not_set;
        case UnlockErrorKind::LockedOut: return protocol::code::unlock_not_ready;
        case UnlockErrorKind::PinTooShort:
        case UnlockErrorKind::PinTooLong: return protocol::code::invalid_request;
        case UnlockErrorKind::Internal: return protocol::code::internal;
    }
    return protocol::code::internal;
}

std::string UnlockError::message() const {
    switch (kind) {
        case UnlockErrorKind::ProofRequired: return "esta operação exige prova de desbloqueio";
        case UnlockErrorKind::ProofInvalid: return "prova de desbloqueio inválida";
        case UnlockErrorKind::PinNotSet: return "nenhum PIN configurado neste dispositivo";
        case UnlockErrorKind::LockedOut:
            return "muitas tentativas erradas; tente de novo em " + std::to_string(seconds) + " segundo(s)";
        case UnlockErrorKind::PinTooShort:
            return "o PIN precisa ter pelo menos " + std::to_string(kMinPinChars) + " caracteres";
        case UnlockErrorKind::PinTooLong:
            return "PIN longo demais (máximo de " + std::to_string(kMaxPinBytes) + " bytes)";
        case UnlockErrorKind::Internal: return "falha interna ao tratar o PIN";
    }
    return "falha interna ao tratar o PIN";
}

// Returns the encoded Argon2id string, which carries the salt and the costs, so a later check
// needs nothing else. The upper limit is in bytes and the lower in code points: "é" is two bytes
// but one character. Both are checked before a turn is taken, so bad input does not wait in the
// queue.
std::string hash_pin(std::string_view pin) {
    if (pin.size() > kMaxPinBytes) throw UnlockFailure({UnlockErrorKind::PinTooLong});
    if (text::code_points(pin) < kMinPinChars) throw UnlockFailure({UnlockErrorKind::PinTooShort});
    unsigned char salt[kSaltBytes];
    text::secure_random(salt, sizeof salt);
    const HashCost cost = hash_cost();
    // Kept until the function returns, so the memory-heavy call below runs within the turn.
    const HashTurns::Turn turn(hash_turns());
    std::string encoded(
        argon2_encodedlen(cost.iterations, cost.memory_kib, kParallelism, kSaltBytes, kHashBytes, Argon2_id), '\0');
    const int rc = argon2id_hash_encoded(cost.iterations, cost.memory_kib, kParallelism, pin.data(), pin.size(), salt,
                                         sizeof salt, kHashBytes, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) {
        log::error(log::kUnlock,
                   rc == ARGON2_ENCODING_FAIL ? "falha ao codificar o salt do PIN" : "falha ao calcular o hash do PIN",
                   {{"error", argon2_error_message(rc)}});
        throw UnlockFailure({UnlockErrorKind::Internal});
    }
    // argon2_encodedlen counts the closing zero byte, so the buffer is cut back to the text itself
    // before it is stored.
    encoded.resize(std::strlen(encoded.c_str()));
    return encoded;
}

std::string write_stored_pin(const StoredPin& record) {
    json j = json::object();
    j["argon2_hash"] = record.argon2_hash;
    j["updated_at"] = text::rfc3339_utc(record.updated_at);
    return json_tree::dump_pretty(j);
}

// Gives nothing when the file is absent, unreadable or malformed, and all but the first are
// logged. The label names the file in those records.
std::optional<StoredPin> load_stored_pin(const fs::path& path, std::string_view label) {
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return std::nullopt;
    int err = 0;
    std::string data = read_whole(path, err);
    if (err == ENOENT) return std::nullopt;
    if (err != 0 || !text::is_valid_utf8(data)) {
        log::error(log::kUnlock, "falha ao ler arquivo de PIN",
                   {{"error", err ? std::strerror(err) : "conteúdo não é UTF-8 válido"}, {"arquivo", label}});
        return std::nullopt;
    }
    auto unreadable = [&](const std::string& why) -> std::optional<StoredPin> {
        log::error(log::kUnlock, "arquivo de PIN ilegível; tratando como não configurado",
                   {{"error", why}, {"arquivo", label}});
        return std::nullopt;
    };
    auto parsed = json_tree::parse(data);
    if (!parsed.ok) return unreadable(parsed.error);
    json hash, updated;
    if (parsed.value.is_object()) {
        if (parsed.repeated("", "argon2_hash") || parsed.repeated("", "updated_at")) return unreadable("campo duplicado");
        if (!parsed.value.contains("argon2_hash")) return unreadable("campo 'argon2_hash' ausente");
        // Unlike the attempts file, a PIN record must have its time, and the time must parse.
        if (!parsed.value.contains("updated_at")) return unreadable("campo 'updated_at' ausente");
        hash = parsed.value["argon2_hash"];
        updated = parsed.value["updated_at"];
    } else if (parsed.value.is_array() && parsed.value.size() == 2) {
        hash = parsed.value[0];
        updated = parsed.value[1];
    } else {
        return unreadable("esperado um objeto");
    }
    if (!hash.is_string()) return unreadable("campo 'argon2_hash' deveria ser string");
    if (!updated.is_string()) return unreadable("campo 'updated_at' deveria ser string");
    auto when = parse_rfc3339(updated.get<std::string>());
    if (!when) return unreadable("campo 'updated_at' não é uma data RFC 3339");
    StoredPin record{hash.get<std::string>(), *when};
    // The record is kept even though its hash cannot match. The store then still reports a
    // verifier, and checks fail instead of answering that no PIN is set.
    if (record.argon2_hash.size() < 7 || record.argon2_hash.rfind("$argon2", 0) != 0) {
        log::error(log::kUnlock, "o arquivo guarda um hash que não é Argon2; nenhum PIN será aceito por ele",
                   {{"arquivo", label}});
    }
    return record;
}

// Holds two records: the local PIN, in the given file, and the one imported from the document, in
// parental-pin.json in the same directory. Both are loaded once here; later reads use memory.
PinStore::PinStore(fs::path pin_path, FileWriter writer)
    : pin_path_(std::move(pin_path)), writer_(std::move(writer)) {
    parental_path_ = pin_path_;
    parental_path_.replace_filename("parental-pin.json");
    local_ = load_stored_pin(pin_path_, "pin.json");
    document_ = load_stored_pin(parental_path_, "parental-pin.json");
}

// Hashes first, then writes the file, then replaces the record in memory. If any step throws,
// local_ keeps the previous PIN.
std::string PinStore::set_pin(std::string_view pin) {
    std::string verifier = hash_pin(pin);
    StoredPin record{verifier, std::chrono::system_clock::now()};
    std::string bytes;
    try {
        bytes = write_stored_pin(record);
    } catch (const std::exception& e) {
        log::error(log::kUnlock, "falha ao serializar pin.json", {{"error", e.what()}});
        throw UnlockFailure({UnlockErrorKind::Internal});
    }
    {
        // Covers the file and the memory update together; otherwise two concurrent calls could
        // leave one PIN on disk and the other in memory. The hash is already done, so the slow
        // part runs outside this lock.
        std::lock_guard serial(set_pin_mutex_);
        try {
            write_private(writer_, pin_path_, bytes);
        } catch (const std::exception& e) {
            log::error(log::kUnlock, "falha ao gravar pin.json", {{"error", e.what()}});
            throw UnlockFailure({UnlockErrorKind::Internal});
        }
        // Taken just for the assignment, so readers of local_ do not wait for the disk.
        std::unique_lock lock(local_mutex_);
        local_ = std::move(record);
    }
    log::info(log::kUnlock, "PIN parental atualizado", {{"m_cost", kMemoryKiB}, {"t_cost", kIterations}, {"p_cost", kParallelism}});
    return verifier;
}

// A value replaces the imported verifier and nullopt removes it. The text is stored without
// checking its format, which happens when a PIN is verified. Errors are thrown before document_
// changes, so memory keeps the old verifier when the file operation fails.
void PinStore::store_verifier(const std::optional<std::string>& verifier) {
    if (verifier) {
        StoredPin record{*verifier, std::chrono::system_clock::now()};
        std::string bytes;
        try {
            bytes = write_stored_pin(record);
        } catch (const std::exception& e) {
            throw ServiceError(std::string("falha ao serializar parental-pin.json: ") + e.what());
        }
        try {
            write_private(writer_, parental_path_, bytes);
        } catch (const std::exception& e) {
            throw ServiceError(std::string("falha ao gravar parental-pin.json: ") + e.what());
        }
        {
            std::unique_lock lock(document_mutex_);
            document_ = std::move(record);
        }
        log::info(log::kUnlock, "verificador do PIN parental importado do documento aplicado");
        return;
    }
    std::error_code ec;
    if (fs::exists(parental_path_, ec) && !ec) {
        // remove also returns false when the file is already gone, which is the wanted result, so
        // ec decides whether it failed.
        if (!fs::remove(parental_path_, ec) && ec) {
            throw ServiceError("falha ao remover parental-pin.json: " + ec.message());
        }
    }
    {
        std::unique_lock lock(document_mutex_);
        document_.reset();
    }
    log::info(log::kUnlock, "verificador do PIN parental removido");
}

bool PinStore::has_local_verifier() const {
    std::shared_lock lock(local_mutex_);
    return local_.has_value();
}

bool PinStore::has_document_verifier() const {
    std::shared_lock lock(document_mutex_);
    return document_.has_value();
}

// The document's verifier wins over the local one whenever it is present. A copy is returned, so
// the caller can hash for a long time without holding a lock. The two locks are taken one after
// the other, not together.
std::optional<std::string> PinStore::effective_verifier() const {
    {
        std::shared_lock lock(document_mutex_);
        if (document_) return document_->argon2_hash;
    }
    std::shared_lock lock(local_mutex_);
    if (local_) return local_->argon2_hash;
    return std::nullopt;
}

// Returns normally on a match and throws otherwise. It does no counting itself:
// verify_pin_with_backoff decides from the error kind whether the attempt counts as a failure.
void verify_against_verifier(const PinStore& pins, std::string_view pin) {
    if (pin.size() > kMaxPinBytes) throw UnlockFailure({UnlockErrorKind::PinTooLong});
    const auto verifier = pins.effective_verifier();
    if (!verifier) throw UnlockFailure({UnlockErrorKind::PinNotSet});
    const auto phc = parse_phc(*verifier);
    if (!phc) {
        log::error(log::kUnlock, "o verificador guarda um PHC inválido; nenhum PIN será aceito",
                   {{"error", "texto fora do formato PHC"}});
        // Internal, not ProofInvalid, so that a damaged verifier does not add to the failure
        // counter.
        throw UnlockFailure({UnlockErrorKind::Internal});
    }
    argon2_type type;
    if (phc->id == "argon2id") type = Argon2_id;
    else if (phc->id == "argon2i") type = Argon2_i;
    else if (phc->id == "argon2d") type = Argon2_d;
    else throw UnlockFailure({UnlockErrorKind::ProofInvalid});
    if (!phc->salt || !phc->hash) throw UnlockFailure({UnlockErrorKind::ProofInvalid});
    // Used for parameters the string leaves out: with "t=3" alone the check runs with m=19456,
    // t=3, p=1.
    std::string m = "19456", t = "2", p = "1";
    for (const auto& [name, value] : phc->params) {
        // Order does not matter, and a repeated name takes its last value. An unknown name is
        // refused, because ignoring it would mean checking against something other than what was
        // stored.
        if (name == "m") m = value;
        else if (name == "t") t = value;
        else if (name == "p") p = value;
        else throw UnlockFailure({UnlockErrorKind::ProofInvalid});
    }
    // Rebuilt in the exact layout libargon2 decodes, with the defaults filled in.
    std::string canonical = "$" + phc->id;
    if (phc->version) canonical += "$v=" + *phc->version;
    // Parameters stored as "p=1,m=65536,t=3" come out as "m=65536,t=3,p=1".
    canonical += "$m=" + m + ",t=" + t + ",p=" + p + "$" + *phc->salt + "$" + *phc->hash;
    const std::string pwd(pin);
    // libargon2 hashes the PIN again with the salt and costs from the string, so verifiers made
    // with other costs still work. Decoding errors end up as ProofInvalid too.
    const int rc = argon2_verify(canonical.c_str(), pwd.data(), pwd.size(), type);
    if (rc != ARGON2_OK) throw UnlockFailure({UnlockErrorKind::ProofInvalid});
}

}  // namespace murvello_service::ipc::unlock
