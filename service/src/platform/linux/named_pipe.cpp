// The named pipe on Linux: a Unix domain socket under the platform root, the
// client's identity from SO_PEERCRED.
#include "platform/named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

namespace murvello_service::platform {

namespace fs = std::filesystem;

namespace {

// The default for err is read at each call, so a throw must directly follow the failing system
// call, before anything else can change errno.
[[noreturn]] void throw_errno(const std::string& what, int err = errno) {
    throw std::system_error(err, std::generic_category(), what);
}

sockaddr_un socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // The comparison leaves room for the terminating zero: Linux gives sun_path 108 bytes, so the
    // longest path that fits has 107.
    if (p.size() >= sizeof addr.sun_path) throw_errno("caminho do pipe longo demais", ENAMETOOLONG);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// The pipe's folder must be one that only the service's user can change, or
// someone else could put their own socket in its place.
void prepare_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw_errno("não foi possível criar a pasta do pipe " + folder.string(), ec.value());
    struct stat st {};
    // lstat does not follow links, so a link in the folder's place is refused by the directory
    // check below, even if it points to a folder.
    if (lstat(folder.c_str(), &st) != 0) throw_errno("pasta do pipe inacessível " + folder.string());
    if (!S_ISDIR(st.st_mode)) throw_errno("a pasta do pipe não é uma pasta: " + folder.string(), ENOTDIR);
    if (st.st_uid != geteuid()) throw_errno("a pasta do pipe pertence a outro usuário: " + folder.string(), EPERM);
    // The folder may have been created under a tight umask: with 077 it would be 0700, and other
    // users could not reach the socket. The mask also covers the setuid, setgid and sticky bits.
    if ((st.st_mode & 07777) != 0755 && chmod(folder.c_str(), 0755) != 0) {
        throw_errno("não foi possível proteger a pasta do pipe " + folder.string());
    }
}

std::vector<gid_t> groups_of(const PipePeer& peer) {
    // The primary group comes from the socket's credentials, the supplementary ones from /proc. If
    // the process has already gone, the file does not open and only the primary group is left, so
    // the client can lose group access but not gain it.
    std::vector<gid_t> groups{peer.gid};
    std::ifstream status("/proc/" + std::to_string(peer.pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Groups:", 0) != 0) continue;
        std::istringstream in(line.substr(7));
        unsigned long g;
        while (in >> g) groups.push_back(static_cast<gid_t>(g));
    }
    return groups;
}

// Whether the client's user may use `st` with the permission bit (4 read, 1 search).
bool permitted(const PipePeer& peer, const std::vector<gid_t>& groups, const struct stat& st, unsigned bit) {
    if (peer.uid == 0) return true;
    // The first class that matches decides alone, as in the kernel: an owner is refused on a file
    // of mode 0044 even though everybody else may read it. For read, bit 4 becomes 0400 for the
    // owner and 0040 for the group.
    if (st.st_uid == peer.uid) return (st.st_mode & (bit << 6)) != 0;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return (st.st_mode & (bit << 3)) != 0;
    return (st.st_mode & bit) != 0;
}

// Sole owner of a descriptor, with -1 for none. It can be moved but not copied, so each descriptor
// is closed once, including when an exception leaves the function.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            // Closing the old descriptor here lets copy_file_as_client() step from folder to
            // folder without piling up open ones.
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

fs::path pipe_path() {
    const char* root = std::getenv("MURVELLO_PLATFORM_ROOT");
    fs::path base = (root && *root) ? fs::path(root) : fs::path("/var/lib/murvello-platform");
    return base / "pipe" / "murvello";
}

// Takes over the descriptor, which the destructor closes; the caller must not close it as well.
PipeConnection::PipeConnection(PipeHandle fd, bool server_end) : fd_(fd), server_end_(server_end) {}

PipeConnection::~PipeConnection() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns as soon as some bytes are there, possibly fewer than n. Zero means the other side has
// closed.
std::size_t PipeConnection::read(char* buffer, std::size_t n) {
    while (true) {
        const ssize_t got = ::recv(fd_, buffer, n, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        throw_errno("leitura do pipe");
    }
}

// An empty optional means the deadline passed, while a value of 0 means the other side closed. A
// deadline already past gives the empty optional even if data is waiting.
std::optional<std::size_t> PipeConnection::read_until(char* buffer, std::size_t n,
                                                     std::chrono::steady_clock::time_point deadline) {
    while (true) {
        // Rounding up turns a remaining 0.4 ms into 1; rounding down would give 0 and report the
        // timeout early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // One poll lasts at most 60 seconds, which keeps the cast to int in range. The loop covers
        // longer waits: 150 seconds takes polls of 60, 60 and 30.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_errno("leitura do pipe");
        }
        // A hangup or socket error also makes poll return a positive count; read() then turns it
        // into 0 or an exception.
        if (ready > 0) return read(buffer, n);
    }
}

void PipeConnection::write_all(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so done marks where the next one starts.
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE would by default
        // end the whole process.
        const ssize_t put = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw_errno("escrita no pipe");
        }
        if (put == 0) throw_errno("escrita no pipe não gravou nada", EIO);
        done += static_cast<std::size_t>(put);
    }
}

// Looks without consuming or blocking. A closed peer with nothing left to read, or a failed ioctl,
// counts as no input.
bool PipeConnection::input_waiting() const {
    int waiting = 0;
    return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
}

// Wakes a thread blocked in read() but leaves the descriptor open until the destructor, so its
// number cannot be reused for another file while that thread still holds it.
void PipeConnection::disconnect() { ::shutdown(fd_, SHUT_RDWR); }

PipePeer PipeConnection::peer() const {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) throw_errno("SO_PEERCRED");
    // The kernel reports 0 for a process it cannot show in this PID namespace, and groups_of()
    // needs a real one to find the client under /proc.
    if (cred.pid <= 0) throw_errno("o sistema não informou o processo do cliente", ESRCH);
    return PipePeer{static_cast<std::uint32_t>(cred.pid), cred.uid, cred.gid};
}

PipeListener::PipeListener(const fs::path& path) : fd_(-1), path_(path) {
    // The folder comes first because the unlink and bind below rely on nobody else being able to
    // change it.
    prepare_folder(path.parent_path());
    sockaddr_un addr = socket_address(path);
    // A constructor that throws does not run its class's destructor, so this local owner closes
    // the socket if a later step fails. fd_ takes it over only when listening has begun.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw_errno("socket");
    // A socket left by an earlier run; only the service's user can have put it there.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno("não foi possível remover o pipe antigo");
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw_errno("bind do pipe");
    // Every local user may connect (the service checks who they are); only the
    // folder's owner can remove or replace the socket.
    if (::chmod(path.c_str(), 0666) != 0) throw_errno("chmod do pipe");
    // A deep queue: clients that connect and leave at once must not fill it
    // faster than the accept loop empties it, or the app's connects fail.
    if (::listen(fd.get(), SOMAXCONN) != 0) throw_errno("listen do pipe");
    fd_ = fd.release();
}

PipeListener::~PipeListener() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

// A null result means no client this time: the wait ran out, a signal came, or the client left
// before it was accepted. The caller is expected to call again. A negative timeout waits without
// limit.
std::unique_ptr<PipeConnection> PipeListener::accept(std::chrono::milliseconds timeout) {
    pollfd pfd{fd_, POLLIN, 0};
    const int rc = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    if (rc < 0) {
        if (errno == EINTR) return nullptr;
        throw_errno("poll do pipe");
    }
    if (rc == 0) return nullptr;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return nullptr;
        // Out of descriptors or memory: the client stays queued, and trying
        // again at once would only fail again.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Saves errno before building the message, which could change it. The separate
            // exception type lets the caller tell this shortage from other accept errors.
            const std::error_code code(errno, std::generic_category());
            throw PipeInstanceError(code, "accept do pipe: " + code.message());
        }
        throw_errno("accept do pipe");
    }
    return std::make_unique<PipeConnection>(client);
}

std::unique_ptr<PipeConnection> connect_pipe(const fs::path& path) {
    sockaddr_un addr = socket_address(path);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw_errno("socket");
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw_errno("connect");
    // Ownership passes to the connection, and false marks this as the client's end.
    return std::make_unique<PipeConnection>(fd.release(), false);
}

void copy_file_as_client(const PipePeer& peer, const fs::path& source, const fs::path& destination,
                         std::uint64_t max_bytes, const std::function<void(std::string_view)>& check) {
    // The files are opened with the service's own rights, so the kernel does not apply the
    // client's. permitted() does that instead, on each folder passed and on the file itself.
    if (!source.is_absolute()) throw_errno("o caminho precisa ser absoluto", EINVAL);
    const auto groups = groups_of(peer);
    // Walk the path one component at a time from the root, so that no component
    // can be swapped for a link between the check and the open.
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw_errno("abrindo /");
    std::vector<std::string> parts;
    for (const auto& part : source.relative_path()) {
        if (!part.empty()) parts.push_back(part.string());
    }
    if (parts.empty()) throw_errno("o caminho não nomeia um arquivo", EISDIR);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        struct stat dst {};
        if (::fstat(dir.get(), &dst) != 0) throw_errno("fstat");
        // Search permission is checked on the open folder before the next name is looked up in it.
        // For /home/a/x.txt that means /, home and a; the file itself needs read permission,
        // checked after the loop.
        if (!permitted(peer, groups, dst, 1)) throw_errno("o cliente não pode acessar a pasta do arquivo", EACCES);
        const bool last = i + 1 == parts.size();
        // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one. Folders use O_PATH, which does not require
        // them to be readable.
        const int flags = last ? (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                               : (O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        Fd next(::openat(dir.get(), parts[i].c_str(), flags));
        if (next.get() < 0) {
            // ENOTDIR can mean a link or an ordinary file in the middle of the path, so the entry
            // is looked at again to choose the right message.
            if (errno == ELOOP || errno == ENOTDIR) {
                struct stat lst {};
                if (::fstatat(dir.get(), parts[i].c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode)) {
                    throw_errno("links não são aceitos: " + source.string(), ELOOP);
                }
            }
            throw_errno(source.string());
        }
        // Closes the folder just passed. After the last round dir holds the source file, not a
        // folder.
        dir = std::move(next);
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) throw_errno("fstat");
    // Type, permission and size are read from the open descriptor, so they describe the very file
    // that is copied, even if its name is given to another one meanwhile.
    if (!S_ISREG(st.st_mode)) throw_errno("não é um arquivo comum: " + source.string(), EINVAL);
    if (!permitted(peer, groups, st, 4)) throw_errno("o cliente não pode ler o arquivo", EACCES);
    const auto too_large = [&] {
        throw_errno("arquivo maior que " + std::to_string(max_bytes) + " bytes: " + source.string(), EFBIG);
    };
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) too_large();
    const int flags = ::fcntl(dir.get(), F_GETFL);
    // Only the open needed the non-blocking mode; reads of a regular file go on in the normal way.
    if (flags >= 0) ::fcntl(dir.get(), F_SETFL, flags & ~O_NONBLOCK);

    char buffer[65536];
    // One read of the client's file; the file may grow after its size was
    // read, so each pass bounds what it has read so far.
    const auto read_some = [&](std::uint64_t& so_far) {
        while (true) {
            const ssize_t got = ::read(dir.get(), buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw_errno("lendo " + source.string());
            }
            so_far += static_cast<std::uint64_t>(got);
            // A file of exactly max_bytes passes, because the read that follows returns 0 and ends
            // the pass; one byte more throws.
            if (so_far > max_bytes) too_large();
            return static_cast<std::size_t>(got);
        }
    };
    // The check sees the whole content before the destination exists, so a check that throws
    // leaves no file behind.
    if (check) {
        std::uint64_t read_so_far = 0;
        while (const std::size_t got = read_some(read_so_far)) check(std::string_view(buffer, got));
        // Chunks from the loop are never empty, so an empty view tells the check that the file has
        // ended.
        check(std::string_view());
        if (::lseek(dir.get(), 0, SEEK_SET) != 0) throw_errno("lendo " + source.string());
    }

    // O_EXCL refuses a destination that already exists, a link included, so nothing is
    // overwritten. Only the service's user can read the new file.
    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) throw_errno("criando " + destination.string());
    std::uint64_t copied = 0;
    while (const std::size_t got = read_some(copied)) {
        std::size_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(out.get(), buffer + done, got - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                throw_errno("gravando " + destination.string());
            }
            done += static_cast<std::size_t>(put);
        }
    }
    // Success is reported only after the data has been flushed to the disk, so a late write error
    // still reaches the caller.
    if (::fsync(out.get()) != 0) throw_errno("gravando " + destination.string());
}

}  // namespace murvello_service::platform
