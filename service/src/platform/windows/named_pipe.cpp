// The service's named pipe: instances of \\.\pipe\murvello behind a
// protected access list, overlapped I/O waited on per operation so that a
// read and a write may run on two threads at once.
#include "platform/named_pipe.h"

#include "platform/windows/win_text.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace murvello_service::platform {

namespace fs = std::filesystem;

namespace {

// Network logons denied; LocalSystem and the Administrators full access;
// interactive users read and write.
constexpr wchar_t kPipeSddl[] = L"D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";
// Sixteen clients served, and one more instance listening, so that a newcomer
// can connect while every place is taken and be served in place of one the
// accept loop lets go (it keeps the served count at sixteen).
constexpr DWORD kMaxInstances = 17;
// Suggested size of the input and output buffers of each instance; longer messages still pass, in
// pieces.
constexpr DWORD kBufferSize = 65536;

// One overlapped operation on `h`, waited for until it completes or, with a
// deadline, until then (it is cancelled and nothing is returned).
std::optional<DWORD> wait_io(HANDLE h, OVERLAPPED& ov, BOOL started, const char* what,
                             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    // An overlapped call that returns false has not necessarily failed: ERROR_IO_PENDING means it
    // is still running. A closed pipe counts as zero bytes, so readers see an ordinary end of
    // input.
    if (!started) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
        if (error != ERROR_IO_PENDING) win::throw_error(what, error);
        DWORD wait_ms = INFINITE;
        if (deadline) {
            // Rounding up keeps the wait from ending early: 0.4 ms left waits 1 ms, not 0. A
            // deadline already passed gives a negative value, clamped to 0, which just checks
            // whether the operation has finished.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        if (WaitForSingleObject(ov.hEvent, wait_ms) == WAIT_TIMEOUT) {
            CancelIoEx(h, &ov);
            DWORD ignored = 0;
            // Waits for the cancellation to finish, since the system may use the OVERLAPPED and
            // the caller's buffer until then and both may sit on a stack about to unwind. If the
            // operation won the race, its bytes are returned instead of being lost.
            if (!GetOverlappedResult(h, &ov, &ignored, TRUE) && GetLastError() == ERROR_OPERATION_ABORTED) {
                return std::nullopt;
            }
            return ignored;  // it completed as it was being cancelled
        }
    }
    DWORD done = 0;
    if (!GetOverlappedResult(h, &ov, &done, FALSE)) {
        const DWORD error = GetLastError();
        // ERROR_OPERATION_ABORTED comes from disconnect() cancelling the operation, and ends it
        // like a closed pipe.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_OPERATION_ABORTED) {
            return 0;
        }
        win::throw_error(what, error);
    }
    return done;
}

// A manual-reset event, initially unsignalled: it stays set after the wait, so the result can be
// fetched afterwards. The handle is null if creation failed, which the users check.
struct Event {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() {
        if (h) CloseHandle(h);
    }
};

}  // namespace

fs::path pipe_path() { return fs::path(std::wstring(L"\\\\.\\pipe\\murvello")); }

// Takes ownership of the handle. The flag records which end this is, because only the server's end
// may be disconnected.
PipeConnection::PipeConnection(PipeHandle fd, bool server_end) : fd_(fd), server_end_(server_end) {}

PipeConnection::~PipeConnection() {
    if (fd_ && fd_ != INVALID_HANDLE_VALUE) CloseHandle(fd_);
}

// Blocks until some bytes arrive and may return fewer than n; 0 means the pipe was closed or
// disconnected.
std::size_t PipeConnection::read(char* buffer, std::size_t n) {
    Event event;
    if (!event.h) win::throw_last_error("leitura do pipe");
    OVERLAPPED ov{};
    ov.hEvent = event.h;
    const BOOL started = ReadFile(fd_, buffer, static_cast<DWORD>(std::min<std::size_t>(n, 0x7FFFFFFF)), nullptr, &ov);
    // Without a deadline the wait is infinite and cannot time out, so wait_io gives a value or
    // throws and the dereference holds.
    return *wait_io(fd_, ov, started, "leitura do pipe");
}

// Tells two endings apart: no value means the deadline passed with nothing read and the connection
// still usable, while 0 means the pipe was closed or disconnected.
std::optional<std::size_t> PipeConnection::read_until(char* buffer, std::size_t n,
                                                     std::chrono::steady_clock::time_point deadline) {
    Event event;
    if (!event.h) win::throw_last_error("leitura do pipe");
    OVERLAPPED ov{};
    ov.hEvent = event.h;
    const BOOL started = ReadFile(fd_, buffer, static_cast<DWORD>(std::min<std::size_t>(n, 0x7FFFFFFF)), nullptr, &ov);
    const auto got = wait_io(fd_, ov, started, "leitura do pipe", deadline);
    if (!got) return std::nullopt;
    return static_cast<std::size_t>(*got);
}

// Returns only when every byte was accepted, and throws otherwise. An empty text writes nothing.
void PipeConnection::write_all(std::string_view bytes) {
    Event event;
    if (!event.h) win::throw_last_error("escrita no pipe");
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED ov{};
        ov.hEvent = event.h;
        // The event is still set from the previous chunk, and a stale signal would end the next
        // wait too soon.
        ResetEvent(event.h);
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x7FFFFFFF));
        const BOOL started = WriteFile(fd_, bytes.data() + done, chunk, nullptr, &ov);
        const auto put = *wait_io(fd_, ov, started, "escrita no pipe");
        // wait_io reports a closed pipe as 0 bytes. Without this check the loop would never
        // advance.
        if (put == 0) win::throw_error("escrita no pipe não gravou nada", ERROR_NO_DATA);
        done += put;
    }
}

// Looks without consuming anything. A failed peek, as on a closed pipe, also gives false, so false
// does not prove that the client is still there.
bool PipeConnection::input_waiting() const {
    DWORD waiting = 0;
    return PeekNamedPipe(fd_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;
}

// Cancels the pending operations of all threads on this handle, so a blocked read returns 0 and a
// blocked write throws. The handle itself stays open until the destructor, as other threads may
// still be using it.
void PipeConnection::disconnect() {
    CancelIoEx(fd_, nullptr);
    if (server_end_) DisconnectNamedPipe(fd_);
}

namespace {

// The account a process runs under, as the last part of its SID (which tells
// the accounts of this machine apart); 0 when it cannot be read.
std::uint32_t account_of_process(DWORD pid) {
    win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return 0;
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return 0;
    win::Handle token(raw_token);
    DWORD needed = 0;
    // This first call is expected to fail; it only reports how large the buffer must be, since a
    // SID varies in length.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0) return 0;
    std::vector<unsigned char> buffer(needed);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) return 0;
    // The SID lies inside the buffer, which must therefore outlive its use.
    PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) return 0;
    const UCHAR parts = *GetSidSubAuthorityCount(sid);
    if (parts == 0) return 0;
    // Indexes start at zero, so the last part is at parts - 1. LocalSystem, S-1-5-18, gives 18,
    // and a SID ending in -1001 gives 1001.
    return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, parts - 1u));
}

}  // namespace

// An unknown process is an error, but an unreadable account is not: it is passed on as 0.
PipePeer PipeConnection::peer() const {
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(fd_, &pid)) win::throw_last_error("GetNamedPipeClientProcessId");
    if (pid == 0) win::throw_error("o sistema não informou o processo do cliente", ERROR_INVALID_HANDLE);
    return PipePeer{static_cast<std::uint32_t>(pid), account_of_process(pid), 0};
}

namespace {

// An instance waiting for a client, kept from one accept() to the next so that
// a client never finds the pipe without a free instance between two waits.
struct ListeningInstance {
    // The system keeps the address of ov while the connect is pending, so an instance lives on the
    // heap and must not move.
    win::Handle pipe;
    Event event;
    OVERLAPPED ov{};

    // Cancels a pending connect and waits for it to end before the memory goes, because the system
    // would otherwise write into a freed OVERLAPPED. Once the pipe handle was handed to a
    // connection there is nothing to cancel.
    ~ListeningInstance() {
        if (!pipe.valid()) return;
        CancelIoEx(pipe.get(), &ov);
        DWORD ignored = 0;
        GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
    }
};

}  // namespace

// Only prepares the access list; the pipe does not exist until the first accept(). The descriptor
// is allocated by the system and is freed with LocalFree in the destructor.
PipeListener::PipeListener(const fs::path& path) : fd_(-1), path_(path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        win::throw_last_error("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    }
    security_ = descriptor;
}

PipeListener::~PipeListener() {
    delete static_cast<ListeningInstance*>(listening_);
    if (security_) LocalFree(security_);
}

// Returns null if no client came in time, leaving the instance in listening_ for the next call.
// That member is used without a lock, so calls must not overlap.
std::unique_ptr<PipeConnection> PipeListener::accept(std::chrono::milliseconds timeout) {
    auto* listening = static_cast<ListeningInstance*>(listening_);
    if (!listening) {
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = security_;
        attributes.bInheritHandle = FALSE;
        auto fresh = std::make_unique<ListeningInstance>();
        fresh->pipe = win::Handle(CreateNamedPipeW(
            path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, kMaxInstances, kBufferSize,
            kBufferSize, 0, &attributes));
        if (!fresh->pipe.valid()) {
            const DWORD error = GetLastError();
            throw PipeInstanceError(std::error_code(static_cast<int>(error), std::system_category()),
                                    win::error_text("CreateNamedPipeW", error));
        }
        if (!fresh->event.h) {
            const DWORD error = GetLastError();
            throw PipeInstanceError(std::error_code(static_cast<int>(error), std::system_category()),
                                    win::error_text("CreateEventW", error));
        }
        fresh->ov.hEvent = fresh->event.h;
        if (ConnectNamedPipe(fresh->pipe.get(), &fresh->ov)) {
            return std::make_unique<PipeConnection>(fresh->pipe.release(), true);
        }
        const DWORD error = GetLastError();
        // A client may connect between the creation of the instance and ConnectNamedPipe. That is
        // a success without a signal on the event, so the connection is returned here instead of
        // being waited for.
        if (error == ERROR_PIPE_CONNECTED) return std::make_unique<PipeConnection>(fresh->pipe.release(), true);
        if (error != ERROR_IO_PENDING) win::throw_error("ConnectNamedPipe", error);
        // Ownership passes to listening_, a raw pointer, until a client arrives or the listener is
        // destroyed.
        listening = fresh.release();
        listening_ = listening;
    }
    if (WaitForSingleObject(listening->event.h, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) return nullptr;
    // Ownership is taken back and the member cleared before anything can throw, so the instance is
    // freed once and the next accept() creates a new one.
    std::unique_ptr<ListeningInstance> done(listening);
    listening_ = nullptr;
    DWORD ignored = 0;
    if (!GetOverlappedResult(done->pipe.get(), &done->ov, &ignored, FALSE)) win::throw_last_error("ConnectNamedPipe");
    return std::make_unique<PipeConnection>(done->pipe.release(), true);
}

// Opens the client's end. The overlapped flag is required because PipeConnection does all its
// reads and writes that way. SECURITY_IDENTIFICATION lets the server learn who the client is but
// not act under its identity.
std::unique_ptr<PipeConnection> connect_pipe(const fs::path& path) {
    win::Handle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe.valid()) win::throw_last_error("connect");
    return std::make_unique<PipeConnection>(pipe.release(), false);
}

// The file is opened under the client's own identity (its process token,
// impersonated on this thread only for the open), so the client cannot have
// the service read what it may not read itself. A reparse point anywhere at
// the end of the path (a link or junction) is refused.
void copy_file_as_client(const PipePeer& peer, const fs::path& source, const fs::path& destination,
                         std::uint64_t max_bytes, const std::function<void(std::string_view)>& check) {
    // A relative path would be resolved against the service's current directory, not the client's.
    if (!source.is_absolute()) win::throw_error("o caminho precisa ser absoluto", ERROR_BAD_PATHNAME);
    win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, peer.pid));
    if (!process.valid()) win::throw_last_error("OpenProcess");
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw_token)) {
        win::throw_last_error("OpenProcessToken");
    }
    win::Handle token(raw_token);
    HANDLE raw_impersonation = nullptr;
    // A process token is a primary token, and a thread accepts only an impersonation token, hence
    // the duplicate.
    if (!DuplicateToken(token.get(), SecurityImpersonation, &raw_impersonation)) win::throw_last_error("DuplicateToken");
    win::Handle impersonation(raw_impersonation);

    if (!SetThreadToken(nullptr, impersonation.get())) win::throw_last_error("SetThreadToken");
    // Opens a link itself instead of its target, so that the attribute check below can see it.
    HANDLE opened = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // Saved first, since RevertToSelf may overwrite the error. The identity is dropped before
    // anything can throw, or the thread would go on running as the client.
    const DWORD open_error = GetLastError();
    RevertToSelf();
    win::Handle in(opened);
    if (!in.valid()) win::throw_error(source.string(), open_error);

    BY_HANDLE_FILE_INFORMATION info{};
    // The checks use the open handle rather than the path, so they describe the same file that is
    // read later.
    if (!GetFileInformationByHandle(in.get(), &info)) win::throw_last_error("GetFileInformationByHandle");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        win::throw_error("links não são aceitos: " + source.string(), ERROR_CANT_ACCESS_FILE);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        win::throw_error("não é um arquivo comum: " + source.string(), ERROR_DIRECTORY);
    }
    const auto too_large = [&] {
        win::throw_error("arquivo maior que " + std::to_string(max_bytes) + " bytes: " + source.string(),
                         ERROR_FILE_TOO_LARGE);
    };
    // Joins the two halves of the size: high 1 and low 5 make 4294967301 bytes.
    if (((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) > max_bytes) too_large();
    // The final path must not have gone through a link either.
    wchar_t final_path[32768];
    const DWORD final_len = GetFinalPathNameByHandleW(in.get(), final_path, 32768, FILE_NAME_NORMALIZED);
    if (final_len > 0 && final_len < 32768) {
        std::wstring resolved(final_path, final_len);
        if (resolved.rfind(L"\\\\?\\", 0) == 0) resolved.erase(0, 4);
        std::wstring asked = fs::absolute(source).lexically_normal().wstring();
        auto lower = [](std::wstring s) {
            CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
            return s;
        };
        // A junction in the middle of the path shows up here: C:\a\j\f.txt with j leading to D:\b
        // resolves to D:\b\f.txt. Case is ignored, as both sides are lowered.
        if (lower(resolved) != lower(asked)) {
            win::throw_error("links não são aceitos: " + source.string(), ERROR_CANT_ACCESS_FILE);
        }
    }

    char buffer[65536];
    // The whole content goes through check before the destination is created, so an exception from
    // it leaves no new file behind. Each piece is a view into buffer, overwritten by the next
    // read.
    if (check) {
        std::uint64_t read_so_far = 0;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) {
                win::throw_last_error("lendo " + source.string());
            }
            if (got == 0) break;
            read_so_far += got;
            if (read_so_far > max_bytes) too_large();
            check(std::string_view(buffer, got));
        }
        // An empty view tells check that the content has ended.
        check(std::string_view());
        // The first pass left the position at the end of the file, so the copy must start again
        // from the beginning.
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(in.get(), start, nullptr, FILE_BEGIN)) win::throw_last_error("lendo " + source.string());
    }

    // Created under the service's own identity, as the impersonation is over. CREATE_NEW fails if
    // the destination exists, so nothing is overwritten.
    win::Handle out(CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!out.valid()) win::throw_last_error("criando " + destination.string());
    std::uint64_t copied = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) win::throw_last_error("lendo " + source.string());
        if (got == 0) break;
        // The file may grow after its size was read.
        copied += got;
        if (copied > max_bytes) too_large();
        DWORD done = 0;
        // A write may take fewer bytes than offered, so the rest is offered again.
        while (done < got) {
            DWORD put = 0;
            if (!WriteFile(out.get(), buffer + done, got - done, &put, nullptr)) {
                win::throw_last_error("gravando " + destination.string());
            }
            done += put;
        }
    }
    // Success is reported only after the system was told to put the data on disk.
    if (!FlushFileBuffers(out.get())) win::throw_last_error("gravando " + destination.string());
}

}  // namespace murvello_service::platform
