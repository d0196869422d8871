// PIN attempts: the counter of consecutive failures, its file and the back-off lock.
#include "ipc/log.h"
#include "json/tree.h"
#include "ipc/text.h"
#include "ipc/unlock.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace murvello_service::ipc::unlock {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {


// Reads the counter of pin-attempts.json; 0 (with a record) when it cannot.
std::uint32_t load_attempts(const fs::path& path) {
    std::error_code ec;
    // A missing file with no error means no failure was ever stored, so it gives 0 silently. When
    // the check itself fails, the code goes on to the open below, which logs the cause.
    if (!fs::exists(path, ec) && !ec) return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The file can disappear between the check and the open, and that still counts as missing.
        if (errno == ENOENT) return 0;
        log::error(log::kUnlock, "falha ao ler pin-attempts.json", {{"error", std::strerror(errno)}});
        return 0;
    }
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!text::is_valid_utf8(data)) {
        log::error(log::kUnlock, "falha ao ler pin-attempts.json", {{"error", "conteúdo não é UTF-8 válido"}});
        return 0;
    }
    auto unreadable = [](const std::string& why) {
        log::error(log::kUnlock, "pin-attempts.json ilegível; contador de tentativas reiniciado", {{"error", why}});
        return std::uint32_t{0};
    };
    auto parsed = json_tree::parse(data);
    if (!parsed.ok) return unreadable(parsed.error);
    json count, updated;
    if (parsed.value.is_object()) {
        // With a repeated key it would be unclear which value counts, so the whole file is
        // refused.
        if (parsed.repeated("", "consecutive_failures") || parsed.repeated("", "updated_at"))
            return unreadable("campo duplicado");
        if (!parsed.value.contains("consecutive_failures")) return unreadable("campo 'consecutive_failures' ausente");
        count = parsed.value["consecutive_failures"];
        if (parsed.value.contains("updated_at")) updated = parsed.value["updated_at"];
    } else if (parsed.value.is_array() && parsed.value.size() == 2) {
        // A two-element array is read as the same record by position: the counter first, then the
        // time.
        count = parsed.value[0];
        updated = parsed.value[1];
    } else {
        return unreadable("esperado um objeto");
    }
    // The time may be absent or null here. Its type is checked, but its text is not parsed and has
    // no effect on the lock.
    if (!updated.is_null() && !updated.is_string()) return unreadable("campo 'updated_at' deveria ser string");
    // Negative numbers and fractions fail the unsigned test. The value is compared as 64 bits
    // before it is narrowed, so 4294967296 is refused instead of wrapping to 0.
    if (!count.is_number_unsigned() || count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return unreadable("campo 'consecutive_failures' deveria ser um inteiro de 32 bits sem sinal");
    }
    return static_cast<std::uint32_t>(count.get<std::uint64_t>());
}

}  // namespace

// Five failures cost no wait. From the sixth on the wait doubles: 6 gives 1 s, 7 gives 2 s, 10
// gives 16 s, 14 gives 256 s, and 15 or more stay at 300 s.
std::chrono::seconds lock_for_failures(std::uint32_t n) {
    if (n < 6) return std::chrono::seconds(0);
    const std::uint32_t exp = std::min<std::uint32_t>(n - 6, 32);
    const std::uint64_t secs = exp >= 9 ? 300 : std::min<std::uint64_t>(std::uint64_t{1} << exp, 300);
    return std::chrono::seconds(secs);
}

std::string write_stored_attempts(std::uint32_t consecutive_failures, std::chrono::system_clock::time_point at) {
    json j = json::object();
    j["consecutive_failures"] = consecutive_failures;
    j["updated_at"] = text::rfc3339_utc(at);
    return json_tree::dump_pretty(j);
}

// A deadline equal to now has already passed, so a returned duration is greater than zero.
std::optional<std::chrono::nanoseconds> time_until(const std::optional<MonoInstant>& deadline, MonoInstant now) {
    if (!deadline || *deadline <= now) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now);
}

UnlockManager::UnlockManager(fs::path attempts_path, FileWriter writer, Clock clock)
    : attempts_path_(std::move(attempts_path)), writer_(std::move(writer)), clock_(std::move(clock)) {
    consecutive_failures_ = load_attempts(attempts_path_);
    if (consecutive_failures_ >= 6) {
        const auto lock = lock_for_failures(consecutive_failures_);
        // The file holds a count and no deadline, so a restart begins the full wait again from the
        // current clock. With 8 stored failures that is 4 s from startup.
        locked_until_ = clock_() + lock;
        log::warn(log::kUnlock, "serviço iniciado com tentativas de PIN pendentes; espera rearmada",
                  {{"tentativas", consecutive_failures_}, {"segundos", lock.count()}});
    }
}

// Failures here are logged and not thrown, so the caller still reports the result of the PIN check
// and the count in memory stays in force.
void UnlockManager::save_attempts() {
    std::string bytes;
    try {
        bytes = write_stored_attempts(consecutive_failures_, std::chrono::system_clock::now());
    } catch (const std::exception& e) {
        log::error(log::kUnlock, "falha ao serializar pin-attempts.json", {{"error", e.what()}});
        return;
    }
    try {
        writer_(attempts_path_, bytes);
        std::error_code ec;
        fs::permissions(attempts_path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    } catch (const std::exception& e) {
        log::error(log::kUnlock, "falha ao gravar pin-attempts.json; backoff não sobreviverá a um reinício",
                   {{"error", e.what()}});
    }
}

// Returns normally when the PIN matches and throws UnlockFailure otherwise. Calls made during a
// lock end before any hashing, and they neither raise the counter nor extend the wait.
void UnlockManager::verify_pin_with_backoff(const PinStore& pins, std::string_view pin) {
    const MonoInstant now = clock_();
    if (auto left = time_until(locked_until_, now)) {
        throw UnlockFailure({UnlockErrorKind::LockedOut, seconds_to_wait(*left)});
    }
    // Thrown outside the try block, so asking without a configured PIN does not count as a
    // failure.
    if (!pins.has_document_verifier() && !pins.has_local_verifier()) {
        throw UnlockFailure({UnlockErrorKind::PinNotSet});
    }
    try {
        verify_against_verifier(pins, pin);
    } catch (const UnlockFailure& failure) {
        const auto kind = failure.error().kind;
        // In these two cases the PIN was not compared with the verifier, so the counter stays as
        // it is.
        if (kind == UnlockErrorKind::PinTooLong || kind == UnlockErrorKind::Internal) throw;
        // The counter stops at its maximum, because wrapping to 0 would lift the lock.
        if (consecutive_failures_ < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures_;
        const auto lock = lock_for_failures(consecutive_failures_);
        // The clock is read again because hashing takes time; the wait runs from the end of the
        // check, not from its start.
        if (consecutive_failures_ >= 6) locked_until_ = clock_() + lock;
        else locked_until_.reset();
        save_attempts();
        if (consecutive_failures_ >= 6) {
            log::warn(log::kUnlock, "PIN incorreto; tentativas bloqueadas temporariamente",
                      {{"tentativas", consecutive_failures_}, {"segundos", lock.count()}});
        } else {
            log::warn(log::kUnlock, "PIN incorreto", {{"tentativas", consecutive_failures_}});
        }
        // A report is raised at 10, 20, 30 and so on. A newer one replaces one that was not yet
        // taken.
        if (consecutive_failures_ >= 10 && consecutive_failures_ % 10 == 0) {
            bruteforce_report_ = BruteforceReport{true, consecutive_failures_};
        }
        // The caller sees the original error for this attempt; the lock shows up as LockedOut on
        // the next call.
        throw;
    }
    // With nothing to clear, a correct PIN causes no file write.
    if (locked_until_ || consecutive_failures_ != 0) {
        consecutive_failures_ = 0;
        locked_until_.reset();
        save_attempts();
    }
    log::info(log::kUnlock, "PIN parental conferido com sucesso");
}

// Clears the pending flag and keeps the count, so a second call returns the same number with
// pending false.
BruteforceReport UnlockManager::take_bruteforce_report() {
    BruteforceReport out = bruteforce_report_;
    bruteforce_report_.pending = false;
    return out;
}

// Rounds up so that a caller who waits this long does not come back early: 1.2 s becomes 2. The
// result is at least 1.
std::uint64_t seconds_to_wait(std::chrono::nanoseconds left) {
    const auto s = std::chrono::ceil<std::chrono::seconds>(left).count();
    return s <= 0 ? 1 : static_cast<std::uint64_t>(s);
}

}  // namespace murvello_service::ipc::unlock
