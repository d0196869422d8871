/*
 * Keeps the applied rule set the same in memory and on disk. Opening loads "ruleset.json" or its
 * backup into state_. An apply checks the incoming document against state_, saves the old file as
 * the backup, replaces the file and only then swaps the state; a clear leaves a marker, removes
 * the file and empties the state. Both hold change_lock_ throughout and take it before
 * state_lock_, which guards state_. A thread holding the lock from hold_changes() must not call
 * either, since the mutex is not recursive.
 */
#include "rules/store.h"
#include "platform/crypto.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/logging.h"
#include "base/paths.h"

namespace murvello_service::rules::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "murvello_service::rules::store";

// Has three outcomes: bytes set (an empty file gives an empty string), error set, or neither when
// the file is missing.
struct FileRead {
    std::optional<std::string> bytes;
    std::error_code error;  // set when the file exists but could not be read
};

FileRead read_whole_file(const fs::path& path) {
    FileRead out;
    const int fd = system::open_file(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) out.error = std::error_code(errno, std::generic_category());
        return out;
    }
    std::string bytes;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = std::error_code(errno, std::generic_category());
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.bytes = std::move(bytes);
    return out;
}

std::string error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

void log_document(std::string_view message, const RuleSetDocument& d) {
    logging::info(kTarget, message,
                  {{"ruleset_id", d.ruleset_id}, {"version", d.version}, {"regras", d.rules.size()}});
}

}  // namespace

// A lock on the state that marks the store poisoned when an exception leaves
// the section holding it; any later attempt to lock then ends the process.
class RuleStore::StateGuard {
public:
    // The number of exceptions in flight is noted at entry, so the destructor reacts only to one
    // raised inside the section. Entered at 0 and left at 1, it poisons the store; entered at 1
    // during another unwinding and left at 1, it does not.
    explicit StateGuard(const RuleStore& store) : store_(store), exceptions_(std::uncaught_exceptions()) {
        check();
    }
    ~StateGuard() {
        if (std::uncaught_exceptions() > exceptions_) store_.poisoned_ = true;
    }

    void check() const {
        if (store_.poisoned_) {
            std::fputs("RuleStore envenenado\n", stderr);
            std::abort();
        }
    }

private:
    const RuleStore& store_;
    int exceptions_;
};

std::string sha256_hex(std::string_view bytes) {
    const auto digest = system::sha256(bytes);
    const std::size_t length = digest.size();
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

namespace {

// The backup is the only fall-back for a damaged "ruleset.json": like every
// data file it is replaced whole (temporary file, flush, rename), never
// truncated and rewritten in place.
std::error_code copy_to_backup(const fs::path& from, const fs::path& backup) {
    FileRead file = read_whole_file(from);
    if (file.error) return file.error;
    if (!file.bytes) return std::make_error_code(std::errc::no_such_file_or_directory);
    try {
        paths::write_file_atomic(backup, *file.bytes);
    } catch (const paths::FileError& e) {
        return e.code();
    }
    paths::step("ruleset.backup_written");
    return {};
}

}  // namespace

// Members are initialised in declaration order, data_dir_ first, so the other paths must be built
// from the member: the parameter has been moved from.
RuleStore::RuleStore(fs::path data_dir)
    : data_dir_(std::move(data_dir)),
      json_path_(data_dir_ / paths::kRulesetFile),
      bak_path_(data_dir_ / paths::kRulesetBackup),
      cleared_path_(data_dir_ / kClearedMarker) {}

std::optional<LoadedDocument> RuleStore::load(const fs::path& path) {
    FileRead file = read_whole_file(path);
    if (file.error) {
        logging::error(kTarget, "falha ao ler documento",
                       {{"arquivo", path}, {"error", logging::display(error_text(file.error))}});
        return std::nullopt;
    }
    if (!file.bytes) return std::nullopt;
    ParseResult parsed = parse_document(*file.bytes);
    if (!parsed) {
        logging::error(kTarget, "documento persistido é inválido; ignorado",
                       {{"arquivo", path}, {"error", logging::display(parsed.error->text())}});
        return std::nullopt;
    }
    LoadedDocument loaded;
    loaded.digest = sha256_hex(*file.bytes);
    loaded.document = std::move(parsed.document);
    loaded.bytes = std::make_shared<const std::string>(std::move(*file.bytes));
    return loaded;
}

std::shared_ptr<RuleStore> RuleStore::open(const fs::path& data_dir) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) throw paths::FileError(ec);
    if (!fs::is_directory(data_dir, ec)) throw paths::FileError(std::make_error_code(std::errc::not_a_directory));

    auto store = std::make_shared<RuleStore>(data_dir);
    std::optional<LoadedDocument> loaded = load(store->json_path_);
    if (!loaded) {
        // After a clear, the backup holds the removed set: it must not come back.
        const bool cleared = !fs::exists(store->json_path_, ec) && fs::exists(store->cleared_path_, ec);
        if (cleared) {
            logging::info(kTarget, "conjunto de regras removido a pedido do usuário; ruleset.bak não é recarregado");
        } else {
            // Reached when "ruleset.json" is missing without the marker, or is there but unusable,
            // marker or not. The set goes into state_ only; "ruleset.json" is not rewritten here.
            loaded = load(store->bak_path_);
        }
    }
    if (loaded) {
        log_document("documento de regras recarregado do disco", *loaded->document);
        StateGuard guard(*store);
        std::unique_lock lock(store->state_lock_);
        store->state_ = std::move(loaded);
    } else {
        logging::warn(kTarget, "nenhum documento de regras válido em disco; serviço sobe sem regras");
    }
    return store;
}

ApplyResult RuleStore::apply(std::string_view text) {
    std::lock_guard change(change_lock_);

    ParseResult parsed = parse_document(text);
    if (!parsed) return {std::nullopt, std::move(parsed.error)};
    const RuleSetDocument& incoming = *parsed.document;

    {
        StateGuard guard(*this);
        std::shared_lock lock(state_lock_);
        // With nothing applied, any valid document passes. Otherwise a personal set cannot replace
        // a parental one, whatever the ids and versions. change_lock_ keeps this verdict true
        // until the state is swapped below.
        if (state_) {
            const RuleSetDocument& applied = *state_->document;
            if (applied.mode == RuleSetMode::Parental && incoming.mode == RuleSetMode::Personal)
                return {std::nullopt, StoreError::parental_ativo()};
            // Versions are compared only within one ruleset_id. With version 7 applied, 6 is
            // stale, while 7 again or 8 is accepted; another id may start at any number.
            if (applied.ruleset_id == incoming.ruleset_id && incoming.version < applied.version)
                return {std::nullopt, StoreError::stale(incoming.version, applied.version)};
        }
    }

    // The file gets the document's own serialisation, not the text received, so its digest can
    // differ from one taken over that text.
    SerializeResult written = serialize_document(incoming);
    if (written.error) return {std::nullopt, std::move(written.error)};

    std::error_code ec;
    if (fs::exists(json_path_, ec)) {
        // Must run before the new file is written, or the backup would hold the new set. A failure
        // does not stop the apply.
        ec = copy_to_backup(json_path_, bak_path_);
        if (ec) logging::warn(kTarget, "não foi possível atualizar ruleset.bak", {{"error", logging::display(error_text(ec))}});
    } else if (fs::exists(cleared_path_, ec)) {
        // The backup still holds the set that was cleared; a later fall-back
        // must not bring it back.
        fs::remove(bak_path_, ec);
        if (ec) logging::warn(kTarget, "não foi possível atualizar ruleset.bak", {{"error", logging::display(error_text(ec))}});
    }

    try {
        paths::write_file_atomic(json_path_, written.bytes);
    } catch (const ServiceError& e) {
        // state_ has not been touched yet, so the earlier set stays current.
        return {std::nullopt, StoreError::io(e.what())};
    }

    // The set is applied again: a later start falls back to the backup as usual.
    fs::remove(cleared_path_, ec);
    // Removing an absent marker is no error. One left behind does not undo the apply, since open()
    // heeds it only while "ruleset.json" is missing.
    if (ec) {
        logging::warn(kTarget, "não foi possível remover a marca de conjunto removido",
                      {{"arquivo", cleared_path_}, {"error", logging::display(error_text(ec))}});
    }

    LoadedDocument loaded;
    loaded.digest = sha256_hex(written.bytes);
    loaded.document = std::move(parsed.document);
    loaded.bytes = std::make_shared<const std::string>(std::move(written.bytes));
    {
        StateGuard guard(*this);
        std::unique_lock lock(state_lock_);
        state_ = loaded;
    }
    log_document("documento de regras aplicado", *loaded.document);
    return {std::move(loaded), std::nullopt};
}

// Holds state_lock_ exclusively during the file work too, so current() and saved_digest() wait for
// the outcome. On failure state_ keeps its set. After success, apply() has no parental set to
// compare with and accepts a personal one.
std::optional<StoreError> RuleStore::clear() {
    std::lock_guard change(change_lock_);
    StateGuard guard(*this);
    std::unique_lock lock(state_lock_);

    std::error_code ec;
    const bool had_file = fs::exists(json_path_, ec);
    if (had_file) {
        (void)copy_to_backup(json_path_, bak_path_);
    }
    // The marker goes to disk before the file goes away, so that no start-up
    // can see a missing "ruleset.json" without it and bring the backup back.
    try {
        // Written even when there is no "ruleset.json": the set in memory may have come from the
        // backup, which would otherwise load again at the next start.
        paths::write_file_atomic(cleared_path_, "");
    } catch (const ServiceError& e) {
        return StoreError::io(e.what());
    }
    if (had_file) {
        fs::remove(json_path_, ec);
        if (ec) {
            // The file could not be removed, so the marker is taken back. A second error code
            // keeps ec intact for the message returned.
            std::error_code ignored;
            fs::remove(cleared_path_, ignored);
            return StoreError::io(error_text(ec));
        }
    }
    state_.reset();
    logging::warn(kTarget, "documento de regras removido a pedido do usuário (prova validada)");
    return std::nullopt;
}

// Null when no set is loaded. The returned pointer keeps its document alive across a later apply
// or clear.
std::shared_ptr<const RuleSetDocument> RuleStore::current() const {
    StateGuard guard(*this);
    std::shared_lock lock(state_lock_);
    return state_ ? state_->document : nullptr;
}

// Returns the whole record, so digest, document and bytes belong together. Hold the lock from
// hold_changes() while comparing them with the file, or an apply may have replaced the file but
// not yet state_.
std::optional<LoadedDocument> RuleStore::saved_digest() const {
    StateGuard guard(*this);
    std::shared_lock lock(state_lock_);
    return state_;
}

}  // namespace murvello_service::rules::store
