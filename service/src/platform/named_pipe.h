#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace murvello_service::platform {

// The pipe's name as texts and logs show it, whatever carries it underneath.
inline constexpr std::string_view kPipeName = "\\\\.\\pipe\\murvello";

// Where the pipe lives on this system: $MURVELLO_PLATFORM_ROOT/pipe/murvello
// (root default /var/lib/murvello-platform).
std::filesystem::path pipe_path();

// Who is on the other end of a connection, as the system vouches for it.
struct PipePeer {
    std::uint32_t pid = 0;
    // Its user: the uid here; on Windows the last part of its account's SID
    // (0 when it cannot be read).
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// What a connection is on this system: a socket descriptor, or a pipe HANDLE.
#ifdef _WIN32
using PipeHandle = void*;
#else
using PipeHandle = int;
#endif

// One connected pipe instance (server side) or one client handle. Reads and
// writes may run on different threads at the same time.
class PipeConnection {
public:
    explicit PipeConnection(PipeHandle fd, bool server_end = true);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Reads up to `n` bytes; 0 at the end of the stream. Throws std::system_error.
    std::size_t read(char* buffer, std::size_t n);
    // As read(), but gives up at `deadline`: nothing when no byte came by then.
    std::optional<std::size_t> read_until(char* buffer, std::size_t n, std::chrono::steady_clock::time_point deadline);
    // Writes every byte. Throws std::system_error.
    void write_all(std::string_view bytes);
    // Whether bytes the client sent wait unread in the pipe.
    bool input_waiting() const;
    // Cancels pending I/O and disconnects the other end; later reads return 0.
    void disconnect();
    // The client's identity. Throws std::system_error when the system cannot tell.
    PipePeer peer() const;

private:
    PipeHandle fd_;
    [[maybe_unused]] bool server_end_;  // Windows: only the server end disconnects its client
};

// What PipeListener::accept throws when no new instance of the pipe can be made
// (every instance the system allows is in use, or the system refused one): the
// accept loop pauses before it tries again, instead of retrying at once.
class PipeInstanceError : public std::system_error {
public:
    PipeInstanceError(std::error_code code, std::string text) : std::system_error(code), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// The server end: the pipe and its access rules, waiting for clients.
class PipeListener {
public:
    // Creates the pipe at `path` so that any local user may connect but only the
    // service's own user can replace it. Throws std::system_error.
    explicit PipeListener(const std::filesystem::path& path);
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Waits at most `timeout` for a client; nullptr when none came. A client may
    // connect between calls: it is returned by the next one. Throws
    // PipeInstanceError when no instance can be made, else std::system_error.
    std::unique_ptr<PipeConnection> accept(std::chrono::milliseconds timeout);

private:
    int fd_;
    std::filesystem::path path_;
    [[maybe_unused]] void* security_ = nullptr;  // Windows: the pipe's security descriptor
    [[maybe_unused]] void* listening_ = nullptr;  // Windows: the instance waiting for a client
};

// Opens the pipe as a client, without waiting when it is busy or absent.
// Throws std::system_error.
std::unique_ptr<PipeConnection> connect_pipe(const std::filesystem::path& path);

// Copies a file that the pipe's client names, reading it with that client's
// rights only: a path the client could not read itself, or a path that goes
// through a link, is refused (std::system_error, EACCES or ELOOP). `destination`
// is created new, readable by the service's user only. A file longer than
// `max_bytes` is refused before or while it is copied (EFBIG on Linux,
// ERROR_FILE_TOO_LARGE on Windows).
// With `check`, the file is first read through and every piece handed to it,
// in order, then an empty piece for its end, before `destination` is created:
// whatever it throws refuses the file with nothing written. The copy then
// reads the file again from its start.
void copy_file_as_client(const PipePeer& peer, const std::filesystem::path& source,
                         const std::filesystem::path& destination, std::uint64_t max_bytes,
                         const std::function<void(std::string_view)>& check = {});

}  // namespace murvello_service::platform
