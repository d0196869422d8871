#pragma once

// Category block lists: the installed list files under "blocklists", their index
// ("index.json") and the in-memory name sets the evaluator looks names up in.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/crypto.h"
#include "platform/mapping.h"

namespace murvello_service::rules::categories {

// A read-only set of normalised host names, kept compact because a list may
// hold millions. The names are sorted and stored in blocks of 16: the first
// name of a block whole, each further one as the length it shares with the
// name before it and the rest (front coding), so the common beginnings of
// neighbouring names are stored once. A look-up is a binary search over the
// blocks' first names and a scan of one block; it allocates nothing.
// Built by DomainSetBuilder.
class DomainSet {
public:
    DomainSet() = default;

    [[nodiscard]] bool contains(std::string_view name) const;
    [[nodiscard]] std::size_t size() const { return size_; }
    // Bytes held by the set (for benchmarks).
    [[nodiscard]] std::size_t memory_bytes() const { return storage_.size(); }

private:
    friend class DomainSetBuilder;
    std::string_view block_head(std::size_t block, std::size_t& after) const;

    // One mapping per set: the blocks' starts, then the blocks one after the
    // other. It is given back whole when the set goes.
    Mapping storage_;
    const std::uint32_t* blocks_ = nullptr;  // where each block starts in data_
    std::size_t block_count_ = 0;
    const char* data_ = nullptr;
    std::size_t data_size_ = 0;
    std::size_t size_ = 0;
};

// Collects names (in any order, duplicates allowed) and builds the set once.
// Its buffers are mappings of their own too, handed back when it finishes.
class DomainSetBuilder {
public:
    // expected_bytes sizes the collecting buffer once (a list file's size
    // bounds the text of its names).
    explicit DomainSetBuilder(std::size_t expected_bytes = 0);
    void add(std::string_view name);
    // Sorts, drops duplicates and encodes; the builder is empty afterwards.
    // The memory used for collecting is handed back to the system.
    std::shared_ptr<const DomainSet> finish();

private:
    MappedVector<char> text_;
    MappedVector<std::uint32_t> starts_;
};

// Category name ("adult", ...) to its installed names. A category without an
// accepted list has no entry.
using CategorySets = std::map<std::string, std::shared_ptr<const DomainSet>, std::less<>>;

// The canonical name when text is one of the six categories (exact, lower case).
std::optional<std::string_view> parse_category(std::string_view text);

using UtcInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

struct BlocklistEntry {
    std::string category;
    std::string version;
    std::string sha256;
    std::string stored_path;
    std::uint64_t domain_count = 0;
    UtcInstant installed_at{};

    bool operator==(const BlocklistEntry&) const = default;
};

struct RejectedBlocklist {
    std::string category;
    std::string version;
    std::string stored_path;
    std::string reason;

    bool operator==(const RejectedBlocklist&) const = default;
};

class CategoryError : public ServiceError {
public:
    enum class Kind { Io, ChecksumMismatch, UnknownCategory, CorruptIndex, MalformedSha256 };

    static CategoryError io(std::string system_text);
    static CategoryError checksum_mismatch(std::string expected, std::string computed);
    static CategoryError unknown_category(std::string text);
    static CategoryError corrupt_index(std::string text);
    static CategoryError malformed_sha256(std::string text);

    [[nodiscard]] Kind kind() const { return kind_; }
    // Io: the system's text; UnknownCategory, CorruptIndex, MalformedSha256: the
    // text carried; ChecksumMismatch: the expected digest.
    [[nodiscard]] const std::string& detail() const { return detail_; }
    [[nodiscard]] const std::string& computed() const { return computed_; }

private:
    CategoryError(Kind kind, std::string detail, std::string computed);

    Kind kind_;
    std::string detail_;
    std::string computed_;
};

std::string describe_error(const CategoryError& error);
// The same without the digest that was computed, which only the log gets.
std::string describe_error_for_client(const CategoryError& error);

// The largest list file accepted (the largest real category list is far
// smaller), and the longest line: a name is at most 253 bytes, with room left
// for spaces around it and for comments.
inline constexpr std::uint64_t kMaxListBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMaxListLineBytes = 1024;

struct LoadedList {
    std::string sha256;  // 64 lower-case hex digits over every byte of the file
    std::shared_ptr<const DomainSet> names;
};

// Reads a list file, hashing it as it streams. Throws CategoryError (Io) when
// the file cannot be read, is not UTF-8, is longer than kMaxListBytes or has a
// line longer than kMaxListLineBytes.
LoadedList load_list(const std::filesystem::path& path);

// Turns the bytes of a list file, fed in pieces of any size, into its name set:
// one name per line (LF, optional CR before it), blank lines and lines starting
// with "#" skipped, every other line normalised as a host name.
class ListParser {
public:
    // What a parser keeps: the names, or nothing (it only checks the lines).
    enum class Keep { names, nothing };

    // expected_bytes only sizes the text buffer up front.
    explicit ListParser(std::size_t expected_bytes = 0, Keep keep = Keep::names);

    // Throws CategoryError (Io) at the first line that is not UTF-8.
    void feed(std::string_view bytes);
    std::shared_ptr<const DomainSet> finish();

private:
    void take_line(std::string_view line);

    [[noreturn]] static void throw_long_line();
    std::string pending_;  // an unfinished line carried to the next piece
    bool keep_names_;
    DomainSetBuilder names_;
};

// Checks the bytes of a list file that a client asks to install, fed in
// pieces as they are read, before the service keeps any copy of them: a file
// install() would refuse for its category, its digest or its lines is
// refused with the same error without a byte written. install() checks the
// copy again, so a file changed after this reading is still refused.
class ListCheck {
public:
    // Throws CategoryError (UnknownCategory, MalformedSha256).
    ListCheck(std::string_view category, std::string_view sha256);
    // Throws CategoryError (Io) at a line too long or not UTF-8.
    void feed(std::string_view bytes);
    // After the last piece. Throws CategoryError (Io, ChecksumMismatch).
    void finish();

private:
    std::string expected_;
    ListParser lines_{0, ListParser::Keep::nothing};
    system::Sha256 digest_;
};

// The bytes of "index.json" for these entries. Throws CategoryError
// (CorruptIndex) when they cannot be serialised.
std::string write_index(const std::vector<BlocklistEntry>& entries);

// Reads the bytes of "index.json". Throws ServiceError with the parser's
// message when they are not an index.
std::vector<BlocklistEntry> parse_index(std::string_view bytes);

class CategoryStore {
public:
    // Opens the "blocklists" folder of the data directory and reloads every
    // listed file, checking its digest. Throws ServiceError when the folder
    // cannot be created or an existing index cannot be read.
    static std::shared_ptr<CategoryStore> load(const std::filesystem::path& data_dir);

    // Installs the list file at path for category after checking its digest.
    // Throws CategoryError; on any error the installed list, the index and the
    // sets are as before.
    BlocklistEntry install(std::string_view category, std::string_view version,
                           std::string_view path, std::string_view sha256);

    [[nodiscard]] CategorySets snapshot() const;
    [[nodiscard]] std::vector<RejectedBlocklist> rejected() const;
    [[nodiscard]] std::vector<BlocklistEntry> entries() const;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] const std::filesystem::path& index_path() const { return index_path_; }

    CategoryStore(std::filesystem::path folder, std::vector<BlocklistEntry> entries,
                  std::vector<RejectedBlocklist> rejected, CategorySets sets);

private:
    std::filesystem::path folder_;
    std::filesystem::path index_path_;

    mutable std::shared_mutex mutex_;
    std::vector<BlocklistEntry> entries_;
    std::vector<RejectedBlocklist> rejected_;
    CategorySets sets_;
};

}  // namespace murvello_service::rules::categories
