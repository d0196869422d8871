#pragma once

// The on-disk spool of reports that could not be sent yet: sync-spool.ndjson,
// one item per line, oldest first. Every append, read, rewrite and deletion
// holds an advisory lock on the file, because the uninstall guard (another
// process) appends to it while the report thread may be rewriting it.

#include "sync/records.h"
#include "sync/supabase_client.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace murvello_service::sync {

inline constexpr std::size_t kSpoolCap = 500;
// The file's size bound: an append that takes the file past it first drops
// items, down to half of it, so that years of reports spooled while the
// device is unpaired cannot fill the disk. Pipe-connection refusals go first,
// then heartbeats, and other tamper records only when nothing else is left;
// the oldest first within each. The 500-item cap of a load sheds the same way.
inline constexpr std::uint64_t kSpoolMaxBytes = 512 * 1024;

// sync-spool.ndjson in the data folder.
std::filesystem::path spool_path(const std::filesystem::path& data_dir);

// Appends one item as a compact JSON line (creating the file, owner-only,
// when missing), first dropping the oldest items (logged with their count)
// (as kSpoolMaxBytes says) when the file would grow past it. Throws ServiceError with the
// system error's text.
void spool_line(const std::filesystem::path& path, const SpoolItem& item);

struct LoadedSpool {
    std::vector<SpoolItem> items;  // valid items in file order, after the cap
    std::size_t dropped_by_cap = 0;
    // Bytes of the file that were read: everything after this offset (lines
    // appended since, or what could not be read) is kept as it is.
    std::uint64_t consumed = 0;
    bool read_error = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The valid items (invalid and malformed lines skipped), shed to 500 as
// kSpoolMaxBytes says; nothing when the file does not exist. Throws ServiceError when
// it cannot be opened. A read error ends the reading; what was read before it
// is returned.
std::optional<LoadedSpool> load_spool(const std::filesystem::path& path);

// Loads, sends in order and stores back what must be kept: retryable
// failures keep the item and everything after it; refusals drop it.
void drain_spool(const supabase_client::SupabaseClient& client, const std::filesystem::path& path);

namespace test_hooks {
// Makes reads of the spool fail (EIO) from this byte offset on; none to stop.
void set_read_fault_at(std::optional<std::uint64_t> offset);
// Runs while the drain sends, between the load and the store-back.
void set_drain_observer(std::function<void()> observer);
}  // namespace test_hooks

}  // namespace murvello_service::sync
