/*
 * Keeps one domain list per category on disk and in memory, each vouched for by a SHA-256 digest
 * in a JSON index. Bytes are hashed and split into lines in a single read; the names go through a
 * builder into a sorted, prefix-compressed set that never changes afterwards. Start-up reloads
 * what the index lists and accepts a list only if its digest matches. An install prepares a copy
 * first, then swaps list and index under the store's lock and updates memory last. Readers take
 * shared pointers, so a swap does not disturb sets already handed out.
 */
#include "rules/categories.h"
#include "base/date_time.h"
#include "base/unicode.h"
#include "platform/crypto.h"
#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "json/strict_reader.h"
#include "base/logging.h"
#include "base/paths.h"
#include "rules/evaluator.h"

namespace murvello_service::rules::categories {

namespace fs = std::filesystem;

namespace {

// The closed list of categories. parse_category returns views of these literals, so they stay
// valid for the life of the program.
constexpr std::array<std::string_view, 6> kCategories = {"adult", "gambling", "social",
                                                         "video", "games",    "news"};

constexpr std::string_view kLogTarget = "murvello_service::rules::categories";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes A to Z only and ignores the locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Digests may arrive in upper case while digest_hex writes lower case, so letter case does not
// count.
bool digests_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// ---------------------------------------------------------------------------
// Times in the index: RFC 3339, written in UTC with "Z" and a fraction of 3, 6
// or 9 digits only when it is not zero.

std::string format_utc(UtcInstant t) {
    using namespace std::chrono;
    // floor keeps the fraction positive for times before 1970 as well.
    const auto secs = floor<seconds>(t);
    const auto nanos = (t - secs).count();
    std::string out = date::format("%Y-%m-%dT%H:%M:%S", secs);
    // Picks the shortest of the three widths that loses nothing: 250000000 ns gives ".250", 42000
    // ns gives ".000042" and 1500 ns gives ".000001500". The padding zeros matter, since ".42"
    // would be another time.
    if (nanos != 0) {
        char buf[16];
        int digits = 9;
        long long value = nanos;
        if (nanos % 1000000 == 0) {
            digits = 3;
            value = nanos / 1000000;
        } else if (nanos % 1000 == 0) {
            digits = 6;
            value = nanos / 1000;
        }
        std::snprintf(buf, sizeof buf, ".%0*lld", digits, value);
        out += buf;
    }
    out += 'Z';
    return out;
}


// ---------------------------------------------------------------------------
// Index reading.

using json = nlohmann::json;

std::string take_string(const json& v, const char* key) {
    if (!v.is_string()) throw ServiceError(std::string("\"") + key + "\": esperado texto");
    return v.get<std::string>();
}

// Accepts an entry as an object or as a plain list of six values in the order of `keys`, and
// brings both to one array of pointers before checking types. An object may carry further fields,
// which are ignored; a list must have exactly six values.
BlocklistEntry entry_from(const json& j) {
    static constexpr std::array<const char*, 6> keys = {"category",    "version",      "sha256",
                                                        "stored_path", "domain_count", "installed_at"};
    std::array<const json*, 6> values{};
    if (j.is_object()) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto it = j.find(keys[i]);
            if (it == j.end()) throw ServiceError(std::string("falta o campo \"") + keys[i] + "\"");
            // Points into j, so the pointers hold only while the caller's document lives.
            values[i] = &*it;
        }
    } else if (j.is_array()) {
        if (j.size() != keys.size()) {
            throw ServiceError("entrada em forma de lista com " + std::to_string(j.size()) +
                               " valores; esperados 6");
        }
        for (std::size_t i = 0; i < keys.size(); ++i) values[i] = &j[i];
    } else {
        throw ServiceError("entrada do índice não é objeto nem lista");
    }
    BlocklistEntry e;
    e.category = take_string(*values[0], keys[0]);
    e.version = take_string(*values[1], keys[1]);
    e.sha256 = take_string(*values[2], keys[2]);
    e.stored_path = take_string(*values[3], keys[3]);
    // A negative or fractional number fails here; get would convert it silently.
    if (!values[4]->is_number_unsigned()) {
        throw ServiceError("\"domain_count\": esperado inteiro não negativo");
    }
    e.domain_count = values[4]->get<std::uint64_t>();
    const auto when = date_time::parse_rfc3339(take_string(*values[5], keys[5]));
    if (!when) throw ServiceError("\"installed_at\": data e hora RFC 3339 inválida");
    e.installed_at = *when;
    return e;
}

// ---------------------------------------------------------------------------
// Files.

std::string digest_hex(const system::Sha256Digest& md) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(md.size() * 2);
    for (const auto byte : md) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// hex() finishes the hash, so it comes after the last update.
struct Sha256 {
    void update(const void* data, std::size_t n) { hash.update(data, n); }
    std::string hex() { return digest_hex(hash.finish()); }

    system::Sha256 hash;
};

// Closes the descriptor on every way out of a scope, thrown errors included; -1 means that nothing
// is open.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string system_text(int err) { return std::generic_category().message(err); }

// Reads a whole file; nullopt when it does not exist. Throws ServiceError for
// any other failure.
std::optional<std::string> read_optional_file(const fs::path& path) {
    Fd f;
    do {
        f.fd = system::open_file(path, O_RDONLY | O_CLOEXEC);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) {
        // Only a missing file counts as absent. Other failures throw, so that an unreadable index
        // is not taken for an empty one.
        if (errno == ENOENT) return std::nullopt;
        throw ServiceError(path.string() + ": " + system_text(errno));
    }
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ServiceError(path.string() + ": " + system_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Together with the process id it gives each install its own temporary file names, even when two
// run for the same category at once.
std::atomic<std::uint64_t> g_install_counter{0};

}  // namespace

// ---------------------------------------------------------------------------
// DomainSet

namespace {

// Each block starts with a whole name and the others store only what differs from the one before.
// A lookup thus decodes at most 15 names after its binary search. Only the builder uses this
// number; contains goes by the block offsets.
constexpr std::size_t kBlockNames = 16;

// Has to agree with put_varint_at in finish, because the storage is sized from it.
std::size_t varint_size(std::size_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Seven bits per byte, lowest first, with the top bit set while more follow: AC 02 is 0x2C + (2 <<
// 7) = 300. Moves pos past the number. It does not look for the end of the data, so pos must stand
// at a number that the builder wrote.
std::size_t get_varint(const char* data, std::size_t& pos) {
    std::size_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(data[pos++]);
        v |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return v;
    }
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

// Returns the block's whole first name as a view into the set's storage and sets `after` to the
// entry behind it.
std::string_view DomainSet::block_head(std::size_t block, std::size_t& after) const {
    std::size_t pos = blocks_[block];
    const std::size_t len = get_varint(data_, pos);
    after = pos + len;
    return std::string_view(data_ + pos, len);
}

// A binary search over the block heads finds the one block that can hold the name, which is then
// walked without rebuilding a single name. The argument has to be normalised as the stored names
// were, since the comparison is byte by byte.
bool DomainSet::contains(std::string_view name) const {
    if (size_ == 0) return false;
    // The last block whose first name is not after `name`.
    std::size_t lo = 0;
    std::size_t hi = block_count_;
    std::size_t unused = 0;
    // Block hi, where there is one, starts after `name`, and so does each later block. Block 0 is
    // never proved to start at or before it, which is why its head is tested again below.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (block_head(mid, unused) <= name) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    std::size_t pos = 0;
    const std::string_view head = block_head(lo, pos);
    if (head == name) return true;
    if (head > name) return false;  // before the first name of the set
    // Walk the block while the names stay below `name`, tracking only how
    // long a beginning the current name shares with it.
    std::size_t matched = common_prefix(head, name);
    // The last block has no successor, so it ends with the data.
    const std::size_t end = lo + 1 < block_count_ ? blocks_[lo + 1] : data_size_;
    // Each name reached here sorts below `name` and shares `matched` characters with it. Looking
    // for "game.org" after the head "game.com", matched is 5. "game.net" is stored as 5 and "net":
    // n is below o, so the walk goes on. "game.org" is stored as 5 and "org", and both sides end
    // together: found.
    while (pos < end) {
        const std::size_t shared = get_varint(data_, pos);
        const std::size_t rest_len = get_varint(data_, pos);
        const std::string_view rest(data_ + pos, rest_len);
        pos += rest_len;
        if (shared > matched) continue;  // differs where the previous one did: still below
        if (shared < matched) return false;  // grew past `name` at an earlier character
        const std::string_view wanted = name.substr(matched);
        const std::size_t more = common_prefix(rest, wanted);
        if (more == rest.size() && more == wanted.size()) return true;
        // Bytes compare unsigned, as the sort compared them.
        if (more == wanted.size() ||
            (more < rest.size() &&
             static_cast<unsigned char>(rest[more]) > static_cast<unsigned char>(wanted[more]))) {
            return false;
        }
        // The current name is still below the wanted one but may share more of it, and the next
        // entry is measured against this longer beginning.
        matched += more;
    }
    return false;
}

// The hint is capped at UINT32_MAX because add refuses text that reaches that size.
DomainSetBuilder::DomainSetBuilder(std::size_t expected_bytes) {
    // Pages of the mapping that are never written take no memory.
    if (expected_bytes > 0) text_.reserve(std::min<std::size_t>(expected_bytes, UINT32_MAX));
}

// Appends the name to one long text and records where it starts; its end is the start of the next.
// Order and duplicates do not matter until finish. Starts are 32-bit, hence the limit, which is
// tested before anything is stored.
void DomainSetBuilder::add(std::string_view name) {
    if (text_.size() + name.size() >= UINT32_MAX) {
        throw CategoryError::io("lista grande demais (mais de 4 GiB de nomes)");
    }
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.append(name.data(), name.size());
}

// Sorts, drops duplicates and encodes. Call it once, after the last add, since the collected names
// are released at the end. With no names it gives an empty set, for which contains returns false
// at once.
std::shared_ptr<const DomainSet> DomainSetBuilder::finish() {
    auto set = std::make_shared<DomainSet>();
    const std::size_t count = starts_.size();
    // The last name has no following start and runs to the end of the text.
    auto name_at = [&](std::uint32_t index) {
        const std::size_t start = starts_[index];
        const std::size_t end = index + 1 < count ? starts_[index + 1] : text_.size();
        return std::string_view(text_.data() + start, end - start);
    };
    // Indexes are sorted instead of the names, so the text stays where it is and each swap moves
    // four bytes.
    MappedVector<std::uint32_t> order;
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return name_at(a) < name_at(b); });
    // Equal names are neighbours after the sort, which is what std::unique needs to drop the
    // repeats.
    const auto unique_end = std::unique(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return name_at(a) == name_at(b);
    });
    const std::size_t distinct = static_cast<std::size_t>(unique_end - order.begin());

    // Two passes: the first sizes the encoding so it is allocated once.
    auto encode = [&](auto&& emit_head, auto&& emit_entry) {
        std::string_view previous;
        for (std::size_t i = 0; i < distinct; ++i) {
            const std::string_view name = name_at(order[i]);
            // Names 0, 16, 32 and so on are written whole, so a block can be read without the one
            // before it. "game.com" then "game.net" become 8 "game.com" and 5 3 "net": five shared
            // characters, then three new ones.
            if (i % kBlockNames == 0) {
                emit_head(name);
            } else {
                const std::size_t shared = common_prefix(previous, name);
                emit_entry(shared, name.substr(shared));
            }
            previous = name;
        }
    };
    std::size_t bytes = 0;
    // Must count exactly what the second pass writes; a smaller sum would let that pass run beyond
    // the mapping.
    encode([&](std::string_view n) { bytes += varint_size(n.size()) + n.size(); },
           [&](std::size_t shared, std::string_view rest) {
               bytes += varint_size(shared) + varint_size(rest.size()) + rest.size();
           });
    if (bytes >= UINT32_MAX) throw CategoryError::io("lista grande demais (mais de 4 GiB de nomes)");
    // Rounds up, so a last block that is not full still counts: 33 names give 48 / 16 = 3 blocks,
    // and no names give none.
    const std::size_t block_count = (distinct + kBlockNames - 1) / kBlockNames;
    const std::size_t blocks_bytes = block_count * sizeof(std::uint32_t);
    // One mapping holds the block offsets first and the encoded names after them. With the table
    // at the start, its alignment does not depend on how long the names are.
    set->storage_ = Mapping(blocks_bytes + bytes);
    auto* blocks = reinterpret_cast<std::uint32_t*>(set->storage_.data());
    char* data = set->storage_.data() + blocks_bytes;
    std::size_t at = 0;
    std::size_t block = 0;
    auto put_varint_at = [&](std::size_t v) {
        while (v >= 0x80) {
            data[at++] = static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        data[at++] = static_cast<char>(v);
    };
    auto put_text_at = [&](std::string_view t) {
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!t.empty()) std::memcpy(data + at, t.data(), t.size());
        at += t.size();
    };
    encode(
        [&](std::string_view n) {
            // The offset is taken before the head is written and counts from the start of the
            // names, not of the mapping.
            blocks[block++] = static_cast<std::uint32_t>(at);
            put_varint_at(n.size());
            put_text_at(n);
        },
        [&](std::size_t shared, std::string_view rest) {
            put_varint_at(shared);
            put_varint_at(rest.size());
            put_text_at(rest);
        });
    // These point into storage_, so they are good for as long as the set itself.
    set->blocks_ = blocks;
    set->block_count_ = block_count;
    set->data_ = data;
    set->data_size_ = at;
    set->size_ = distinct;

    // The set has its own encoded bytes, and nothing in it refers to these buffers any more.
    order.release();
    starts_.release();
    text_.release();
    return set;
}

// ---------------------------------------------------------------------------

std::optional<std::string_view> parse_category(std::string_view text) {
    // An exact match, letter case included. The view returned is the constant's and not the
    // caller's text, so it may outlive the argument.
    for (const auto name : kCategories) {
        if (name == text) return name;
    }
    return std::nullopt;
}

namespace {
// What `detail` means depends on the kind: a system message, the expected digest, or the offending
// text. `computed` is used for a mismatch only.
std::string error_text(CategoryError::Kind kind, const std::string& detail, const std::string& computed) {
    switch (kind) {
        case CategoryError::Kind::Io:
            return "arquivo de blocklist não encontrado ou ilegível: " + detail;
        case CategoryError::Kind::ChecksumMismatch:
            return "sha256 do artefato não confere: esperado " + detail + (computed.empty() ? "" : ", calculado " + computed);
        case CategoryError::Kind::UnknownCategory:
            return "categoria desconhecida: '" + detail + "'";
        case CategoryError::Kind::CorruptIndex:
            return "índice de blocklists corrompido: " + detail;
        case CategoryError::Kind::MalformedSha256:
            return "sha256 informado não é um hexadecimal de 64 caracteres: '" + detail + "'";
    }
    return {};
}
}  // namespace

// The base class is initialised first, so the message is built from both texts before they are
// moved into the members.
CategoryError::CategoryError(Kind kind, std::string detail, std::string computed)
    : ServiceError(error_text(kind, detail, computed)),
      kind_(kind),
      detail_(std::move(detail)),
      computed_(std::move(computed)) {}

CategoryError CategoryError::io(std::string system_text) { return {Kind::Io, std::move(system_text), {}}; }
CategoryError CategoryError::checksum_mismatch(std::string expected, std::string computed) {
    return {Kind::ChecksumMismatch, std::move(expected), std::move(computed)};
}
CategoryError CategoryError::unknown_category(std::string text) {
    return {Kind::UnknownCategory, std::move(text), {}};
}
CategoryError CategoryError::corrupt_index(std::string text) { return {Kind::CorruptIndex, std::move(text), {}}; }
CategoryError CategoryError::malformed_sha256(std::string text) {
    return {Kind::MalformedSha256, std::move(text), {}};
}

std::string describe_error(const CategoryError& error) {
    return error_text(error.kind(), error.detail(), error.computed());
}

// Leaves out the digest computed from the file; the other kinds read the same as in
// describe_error.
std::string describe_error_for_client(const CategoryError& error) {
    return error_text(error.kind(), error.detail(), {});
}

// ---------------------------------------------------------------------------
// Lists

// A name is never longer than its line, so the file size bounds the text;
// pages reserved and never written cost no memory.
ListParser::ListParser(std::size_t expected_bytes, Keep keep)
    : keep_names_(keep == Keep::names), names_(keep_names_ ? expected_bytes : 0) {}

void ListParser::throw_long_line() {
    throw CategoryError::io("linha com mais de " + std::to_string(kMaxListLineBytes) + " bytes");
}

// Takes one line without its line feed. A single carriage return is removed before the length is
// measured, so both line ending styles have the same limit.
void ListParser::take_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxListLineBytes) throw_long_line();
    if (!unicode::valid(line)) throw CategoryError::io("stream did not contain valid UTF-8");
    const std::string_view trimmed = evaluator::trim_unicode_space(line);
    // Comes after the length and UTF-8 tests on purpose: a broken comment line still refuses the
    // whole list, and a parser that keeps no names applies the same rules as one that does.
    if (!keep_names_ || trimmed.empty() || trimmed.front() == '#') return;
    const std::string name = evaluator::normalize_domain(trimmed);
    // Text that normalises to nothing is skipped without an error.
    if (!name.empty()) names_.add(name);
}

// Accepts pieces cut anywhere, even inside a character, because a line is examined only once it is
// complete. "exam" followed by "ple.com\nfoo" yields "example.com" and leaves "foo" in pending_.
void ListParser::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto nl = bytes.find('\n');
        // The extra byte allowed below is for a carriage return whose line feed has not arrived
        // yet; take_line removes it before measuring.
        if (nl == std::string_view::npos) {
            // A line without end is not gathered beyond the longest allowed.
            if (pending_.size() + bytes.size() > kMaxListLineBytes + 1) throw_long_line();
            pending_.append(bytes);
            return;
        }
        // A line lying wholly within this piece is read in place; only one begun in an earlier
        // piece is copied.
        if (pending_.empty()) {
            take_line(bytes.substr(0, nl));
        } else {
            pending_.append(bytes.substr(0, nl));
            take_line(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(nl + 1);
    }
}

// A last line without a line feed is still in pending_ and would be lost without this step.
std::shared_ptr<const DomainSet> ListParser::finish() {
    if (!pending_.empty()) {
        take_line(pending_);
        pending_.clear();
    }
    return names_.finish();
}

// Refuses a bad category or digest before any content arrives. The digest is kept as given, since
// the comparison ignores letter case.
ListCheck::ListCheck(std::string_view category, std::string_view sha256) {
    if (!parse_category(category)) throw CategoryError::unknown_category(std::string(category));
    if (sha256.size() != 64 || !std::all_of(sha256.begin(), sha256.end(), is_hex)) {
        throw CategoryError::malformed_sha256(std::string(sha256));
    }
    expected_ = std::string(sha256);
}

void ListCheck::feed(std::string_view bytes) {
    // The digest covers the raw bytes, comments and line ends included, as load_list computes it;
    // hashing parsed lines would give another value.
    digest_.update(bytes.data(), bytes.size());
    lines_.feed(bytes);
}

void ListCheck::finish() {
    // Runs first so that an unfinished last line is tested too. A malformed list is therefore
    // reported as such even when its digest is also wrong.
    lines_.finish();
    const std::string computed = digest_hex(digest_.finish());
    if (!digests_equal(computed, expected_)) throw CategoryError::checksum_mismatch(ascii_lower(expected_), computed);
}

// Hashes and parses the same buffers in one read, so the digest returned belongs to exactly the
// names returned, even if the file is changed meanwhile.
LoadedList load_list(const fs::path& path) {
    Fd f;
    do {
        f.fd = system::open_file(path, O_RDONLY | O_CLOEXEC);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) throw CategoryError::io(system_text(errno));
    struct stat st {};
    std::size_t size_hint = 0;
    // Only a regular file has a size worth trusting as a hint; otherwise it stays 0 and the names
    // are gathered without a reservation.
    if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) size_hint = static_cast<std::size_t>(st.st_size);
    const auto too_large = [] {
        throw CategoryError::io("arquivo com mais de " + std::to_string(kMaxListBytes) + " bytes");
    };
    // Refuses an oversized file before reading it. The running total below covers files that grow
    // during the read or gave no size; exactly kMaxListBytes is still accepted.
    if (size_hint > kMaxListBytes) too_large();
    std::uint64_t total = 0;

    Sha256 digest;
    ListParser parser(size_hint);
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CategoryError::io(system_text(errno));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > kMaxListBytes) too_large();
        digest.update(buf, static_cast<std::size_t>(n));
        parser.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    LoadedList out;
    out.names = parser.finish();
    out.sha256 = digest.hex();
    return out;
}

// ---------------------------------------------------------------------------
// Index

std::string write_index(const std::vector<BlocklistEntry>& entries) {
    try {
        // ordered_json keeps the fields in the order written here, where the plain json type would
        // sort them by name.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& e : entries) {
            nlohmann::ordered_json j;
            j["category"] = e.category;
            j["version"] = e.version;
            j["sha256"] = e.sha256;
            j["stored_path"] = e.stored_path;
            j["domain_count"] = e.domain_count;
            j["installed_at"] = format_utc(e.installed_at);
            list.push_back(std::move(j));
        }
        nlohmann::ordered_json index;
        index["entries"] = std::move(list);
        // dump throws on text that is not UTF-8, such as a bad version string; the handler turns
        // that into a CorruptIndex error.
        return index.dump(2);
    } catch (const nlohmann::json::exception& e) {
        throw CategoryError::corrupt_index(e.what());
    }
}

// Throws ServiceError for an index it cannot accept as a whole; load reacts by starting with no
// lists.
std::vector<BlocklistEntry> parse_index(std::string_view bytes) {
    // A known key given twice is refused rather than silently taking one value.
    static const std::unordered_set<std::string> known = {
        "entries", "category", "version", "sha256", "stored_path", "domain_count", "installed_at"};
    // One set of keys per object still open, innermost last. "category" may thus occur in each
    // entry but not twice in the same one.
    std::vector<std::unordered_set<std::string>> seen;
    const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
        // The outermost container arrives with depth 0, so depth + 1 is its nesting level.
        // Stopping here bounds the nesting while the text is still being read.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) + 1 > murvello_service::json::kMaxDepth) {
            throw ServiceError("recursion limit exceeded");
        }
        switch (event) {
            case json::parse_event_t::object_start:
                seen.emplace_back();
                break;
            case json::parse_event_t::object_end:
                seen.pop_back();
                break;
            case json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                // Unknown keys may repeat, since nothing reads them.
                if (known.count(key) && !seen.back().insert(key).second) {
                    throw ServiceError("campo \"" + key + "\" repetido");
                }
                break;
            }
            default:
                break;
        }
        // True keeps the value in the document; false would discard it.
        return true;
    };
    json doc;
    try {
        doc = json::parse(bytes.begin(), bytes.end(), check);
    } catch (const json::exception& e) {
        throw ServiceError(e.what());
    }
    // Points into doc, in either form: {"entries": [...]} or a one-element list [[...]]. A missing
    // "entries" or an empty outer list means that nothing is installed.
    const json* list = nullptr;
    if (doc.is_object()) {
        const auto it = doc.find("entries");
        if (it == doc.end()) return {};
        list = &*it;
    } else if (doc.is_array()) {
        if (doc.empty()) return {};
        if (doc.size() != 1) throw ServiceError("índice em forma de lista com mais de um valor");
        list = &doc[0];
    } else {
        throw ServiceError("índice não é um objeto JSON");
    }
    if (!list->is_array()) throw ServiceError("\"entries\": esperada uma lista");
    std::vector<BlocklistEntry> out;
    out.reserve(list->size());
    // One bad entry makes the whole index fail, not just that entry.
    for (const auto& item : *list) out.push_back(entry_from(item));
    return out;
}

// ---------------------------------------------------------------------------
// Store

namespace {

// An install stopped between putting its list in place and writing the index
// leaves the list the index describes beside the category's file, under a
// ".previous" (or, for an index written first, ".incoming") name. Puts that
// list back, so the category keeps the names the index promises.
std::optional<LoadedList> restore_interrupted(const fs::path& folder, const BlocklistEntry& entry) {
    const fs::path final_path = folder / (entry.category + ".txt");
    // Only a list stored under the category's usual name can be put back; for an entry that points
    // elsewhere the rename would not repair anything.
    if (fs::path(entry.stored_path) != final_path) return std::nullopt;
    const std::string prefix = entry.category + ".";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (const auto& file : it) {
        const std::string name = file.path().filename().string();
        // The dot in the prefix and the ending together match names that install makes, such as
        // "news.4120.0.previous", and pass over "news.txt".
        const bool leftover = name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                              (name.ends_with(".previous") || name.ends_with(".incoming"));
        if (!leftover) continue;
        LoadedList list;
        try {
            list = load_list(file.path());
        } catch (const CategoryError&) {
            // A damaged leftover does not end the search; another one may still match.
            continue;
        }
        // The digest decides, not the name: leftovers of several installs may lie here, and only
        // the one the index describes may return.
        if (!digests_equal(list.sha256, entry.sha256)) continue;
        std::error_code rename_ec;
        fs::rename(file.path(), final_path, rename_ec);
        if (rename_ec) {
            logging::error(kLogTarget, "falha ao restaurar a blocklist anterior",
                           {{"categoria", logging::display(entry.category)},
                            {"error", logging::display(rename_ec.message())}});
            return std::nullopt;
        }
        logging::warn(kLogTarget, "instalação de blocklist interrompida; lista descrita pelo índice reposta",
                      {{"categoria", logging::display(entry.category)}, {"arquivo", file.path()}});
        // Already read and verified above, so the caller need not load the file again. Returning
        // at once also ends the directory walk that the rename has disturbed.
        return list;
    }
    return std::nullopt;
}

}  // namespace

// index_path_ is built from the member folder_ because the parameter has been moved from by then;
// folder_ therefore has to be declared before it.
CategoryStore::CategoryStore(fs::path folder, std::vector<BlocklistEntry> entries,
                             std::vector<RejectedBlocklist> rejected, CategorySets sets)
    : folder_(std::move(folder)),
      index_path_(folder_ / paths::kBlocklistIndex),
      entries_(std::move(entries)),
      rejected_(std::move(rejected)),
      sets_(std::move(sets)) {}

// Each entry ends in one of three ways: dropped for an unknown category, kept with its set, or
// rejected with a reason. One bad list does not keep the others from loading.
std::shared_ptr<CategoryStore> CategoryStore::load(const fs::path& data_dir) {
    const fs::path folder = data_dir / paths::kBlocklistsDir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ServiceError(folder.string() + ": " + ec.message());

    std::vector<BlocklistEntry> listed;
    // This read stands outside the try block, so an index that exists but cannot be read stops the
    // load, while one that cannot be parsed only empties it.
    if (const auto bytes = read_optional_file(folder / paths::kBlocklistIndex)) {
        try {
            listed = parse_index(*bytes);
        } catch (const ServiceError& e) {
            logging::warn(kLogTarget, "índice de blocklists ilegível; recomeçando vazio",
                          {{"error", logging::display(e.what())}});
            listed.clear();
        }
    }

    std::vector<BlocklistEntry> kept;
    std::vector<RejectedBlocklist> rejected;
    CategorySets sets;
    for (auto& entry : listed) {
        const auto category = parse_category(entry.category);
        if (!category) continue;
        std::optional<CategoryError> error;
        try {
            LoadedList list = load_list(entry.stored_path);
            // The file is readable but is not the one the index describes, as after an install
            // stopped between its two renames.
            if (!digests_equal(list.sha256, entry.sha256)) {
                if (auto restored = restore_interrupted(folder, entry)) list = std::move(*restored);
            }
            // Tested again because the list may just have been replaced by the restored one.
            if (digests_equal(list.sha256, entry.sha256)) {
                logging::info(kLogTarget, "blocklist recarregada",
                              {{"categoria", logging::display(entry.category)},
                               {"versao", entry.version},
                               {"dominios", list.names->size()}});
                sets[std::string(*category)] = std::move(list.names);
                kept.push_back(std::move(entry));
                continue;
            }
            error = CategoryError::checksum_mismatch(ascii_lower(entry.sha256), list.sha256);
        } catch (const CategoryError& e) {
            // The list is missing or unreadable. The error is kept for the report below in case no
            // leftover can take its place.
            error = e;
            if (auto restored = restore_interrupted(folder, entry)) {
                sets[std::string(*category)] = std::move(restored->names);
                kept.push_back(std::move(entry));
                continue;
            }
        }
        logging::error(kLogTarget, "artefato de blocklist rejeitado na recarga; categoria fica vazia",
                       {{"categoria", logging::display(entry.category)}, {"error", logging::display(error->what())}});
        // The index file itself is not rewritten here. The entry is absent from the kept ones,
        // though, so the next successful install writes an index without it.
        rejected.push_back({entry.category, entry.version, entry.stored_path, error->what()});
    }
    return std::make_shared<CategoryStore>(folder, std::move(kept), std::move(rejected), std::move(sets));
}

// Copies, verifies, then swaps. Until the list is renamed into place a failure leaves the
// installed list as it was, and after that restore_previous puts it back. The index and memory
// change only once the new list is in place.
BlocklistEntry CategoryStore::install(std::string_view category, std::string_view version,
                                      std::string_view path, std::string_view sha256) {
    const auto name = parse_category(category);
    if (!name) throw CategoryError::unknown_category(std::string(category));
    if (sha256.size() != 64 || !std::all_of(sha256.begin(), sha256.end(), is_hex)) {
        throw CategoryError::malformed_sha256(std::string(sha256));
    }

    const std::string serial =
        std::to_string(system::current_process_id()) + "." + std::to_string(g_install_counter.fetch_add(1));
    const fs::path final_path = folder_ / (std::string(*name) + ".txt");
    // Lies in the same folder as the final file, so the later rename stays on one file system and
    // replaces the old list in one step. The ending is one that restore_interrupted looks for.
    const fs::path incoming = folder_ / (std::string(*name) + "." + serial + ".incoming");
    auto discard_incoming = [&] {
        std::error_code ignored;
        fs::remove(incoming, ignored);
    };

    // The file work runs before the lock, so installs of different categories
    // copy and hash side by side.
    std::error_code ec;
    fs::copy_file(fs::path(std::string(path)), incoming, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        discard_incoming();
        throw CategoryError::io(ec.message());
    }
    LoadedList list;
    try {
        // The copy is hashed, not the source, so a change to the source after the copy has no
        // effect on what gets installed.
        list = load_list(incoming);
    } catch (const CategoryError&) {
        discard_incoming();
        throw;
    }
    if (!digests_equal(list.sha256, sha256)) {
        discard_incoming();
        throw CategoryError::checksum_mismatch(ascii_lower(sha256), list.sha256);
    }

    BlocklistEntry entry;
    entry.category = std::string(*name);
    entry.version = std::string(version);
    // The computed digest is stored, which is in lower case whatever the caller sent.
    entry.sha256 = list.sha256;
    entry.stored_path = final_path.string();
    entry.domain_count = list.names->size();
    entry.installed_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());

    // Held exclusively to the end, so installs swap their files one after another and readers see
    // either the old state or the new one.
    std::unique_lock lock(mutex_);

    // Built beside entries_, which stays untouched in case a later step fails. The category's
    // earlier entry is left out, so the new one replaces it.
    std::vector<BlocklistEntry> next;
    next.reserve(entries_.size() + 1);
    for (const auto& e : entries_) {
        if (e.category != entry.category) next.push_back(e);
    }
    next.push_back(entry);
    std::stable_sort(next.begin(), next.end(),
                     [](const BlocklistEntry& a, const BlocklistEntry& b) { return a.category < b.category; });
    std::string index_bytes;
    try {
        // Done before any installed file is touched, so text that cannot be serialised costs
        // nothing but the incoming copy.
        index_bytes = write_index(next);
    } catch (const CategoryError&) {
        discard_incoming();
        throw;
    }

    // The list and the index change together: the start-up digest check must
    // never find a list the index does not describe. The old list is kept
    // under a second name until the index is written, and put back if it is not.
    const fs::path previous = folder_ / (std::string(*name) + "." + serial + ".previous");
    const bool had_previous = fs::exists(final_path, ec);
    if (had_previous) {
        // A link gives the old list a second name while the first stays in place, so the category
        // is never without its file. Where links are not possible, a full copy serves the same
        // purpose.
        fs::create_hard_link(final_path, previous, ec);
        if (ec) fs::copy_file(final_path, previous, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            discard_incoming();
            throw CategoryError::io(ec.message());
        }
    }
    // Undoes the list rename when the index could not be written. On a first install there is
    // nothing to put back, so the new list is removed instead.
    auto restore_previous = [&] {
        std::error_code restore_ec;
        if (had_previous) {
            fs::rename(previous, final_path, restore_ec);
        } else {
            fs::remove(final_path, restore_ec);
        }
        if (restore_ec) {
            logging::error(kLogTarget, "falha ao restaurar a blocklist anterior",
                           {{"categoria", logging::display(entry.category)},
                            {"error", logging::display(restore_ec.message())}});
        }
    };

    paths::step("blocklist.previous_kept");
    // From here until the index is written, the disk has the new list beside the old index. If the
    // process ends in between, restore_interrupted finds the ".previous" file at the next load.
    fs::rename(incoming, final_path, ec);
    if (ec) {
        // Taken now because the remove below reuses ec and would overwrite the reason.
        const std::string text = ec.message();
        discard_incoming();
        if (had_previous) fs::remove(previous, ec);
        throw CategoryError::io(text);
    }
    paths::step("blocklist.list_renamed");
    try {
        // The point at which the install counts. On failure the old list returns and memory has
        // not changed yet, so disk and memory still agree.
        paths::write_file_atomic(index_path_, index_bytes);
    } catch (const paths::FileError& e) {
        restore_previous();
        throw CategoryError::io(e.code().message());
    } catch (const ServiceError& e) {
        restore_previous();
        throw CategoryError::io(e.what());
    }
    paths::step("blocklist.index_written");
    // A failure here is ignored, since the install already stands. A file left behind is used
    // again only if its digest is the one the index names.
    if (had_previous) fs::remove(previous, ec);

    // Replaces the pointer, not the set behind it; holders of an earlier snapshot keep the old
    // names until they let go.
    sets_[entry.category] = std::move(list.names);
    // A good install clears the category's rejection from the last load.
    std::erase_if(rejected_, [&](const RejectedBlocklist& r) { return r.category == entry.category; });
    entries_ = std::move(next);
    return entry;
}

// Copies the map of shared pointers and not the names, so it is cheap and the result can be used
// without the lock.
CategorySets CategoryStore::snapshot() const {
    std::shared_lock lock(mutex_);
    return sets_;
}

std::vector<RejectedBlocklist> CategoryStore::rejected() const {
    // Shared with other readers; the copy is complete before the lock is released.
    std::shared_lock lock(mutex_);
    return rejected_;
}

std::vector<BlocklistEntry> CategoryStore::entries() const {
    std::shared_lock lock(mutex_);
    return entries_;
}

}  // namespace murvello_service::rules::categories
