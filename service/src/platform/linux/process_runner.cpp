/*
 * Runs helper programs by bare name and collects their exit code and output. run() reduces the
 * name to a stem and looks for a script of that name in the runner's folder, which
 * spawn_and_wait() executes. Without a script, icacls is handled inside this process, and other
 * names fail with a "no such file" ServiceError, since PATH is not searched. A program that starts
 * and then fails is reported through its exit code, not by an exception.
 */
#include "platform/process_runner.h"

#include "base/error.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace murvello_service::platform {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int err) {
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// Closes a descriptor once; for the pipe ends handed to the child.
struct PipeEnd {
    int fd = -1;
    PipeEnd() = default;
    explicit PipeEnd(int f) : fd(f) {}
    // A copy would close the same descriptor twice, and the second close could hit a file opened
    // in between.
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string program_stem(const std::string& program) {
    std::string name = program;
    // The suffix is matched without case but the rest keeps its own: "icacls.EXE" gives "icacls",
    // while "ICACLS.exe" gives "ICACLS", which is not the built-in name. A bare ".exe" stays
    // whole.
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

ProcessResult spawn_and_wait(const fs::path& image, const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the copies dup2 makes at 1 and 2
    // lose the flag and stay open there.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw ServiceError(os_error_text(errno));
    PipeEnd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw ServiceError(os_error_text(errno));
    PipeEnd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input gets end of file at once and does not wait on the service's
    // own.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);

    std::vector<std::string> argv_storage;
    argv_storage.push_back(image.string());
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_storage, so it must be filled before this loop; adding a string
    // later could move the others.
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv_storage[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the read ends would never reach end of file and the
    // loop below would not finish.
    out_write.reset();
    err_write.reset();
    // posix_spawn returns the error number itself and does not promise to set errno.
    if (rc != 0) throw ServiceError(os_error_text(rc));

    ProcessResult result;
    std::array<pollfd, 2> fds{pollfd{out_read.fd, POLLIN, 0}, pollfd{err_read.fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.standard_output, &result.standard_error};
    int open_count = 2;
    char buf[4096];
    // Both pipes are drained together. Reading one to its end first could deadlock once the child
    // filled the other and stopped. The loop ends when no process holds a write end, which
    // includes children the program left running.
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // poll skips negative descriptors, which is how a finished pipe is retired. Testing
            // for any event also catches a bare hangup, where read returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }

    int status = 0;
    // Collects the child so that it does not remain a zombie; an interrupted wait is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw ServiceError(os_error_text(errno));
    }
    // A child killed by a signal has no exit code, so the field keeps its initial value.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

// Stand-in for "icacls.exe" when no script replaces it. The only grants the
// service asks for are full control to SYSTEM and Administrators with
// inheritance removed; here that is: owned by the service's own user, folders
// 0700, files 0600. Symbolic links are never followed, so a link planted in
// the data folder cannot redirect the change to a file elsewhere.
ProcessResult builtin_icacls(const std::vector<std::string>& args) {
    ProcessResult result;
    if (args.empty()) {
        result.exit_code = 87;
        result.standard_error = "Invalid parameter\n";
        return result;
    }
    const fs::path root = args[0];
    bool recursive = false;
    bool continue_on_error = false;
    bool quiet = false;
    // All options are parsed before any path is touched, so an unknown one changes nothing.
    // "/grant:r" takes the argument after it, hence the bounds test and the extra step of i.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "/T") {
            recursive = true;
        } else if (a == "/C") {
            continue_on_error = true;
        } else if (a == "/Q") {
            quiet = true;
        } else if (a == "/inheritance:r") {
        } else if (a == "/grant:r" && i + 1 < args.size() &&
                   (args[i + 1] == "*S-1-5-18:(OI)(CI)F" || args[i + 1] == "*S-1-5-32-544:(OI)(CI)F")) {
            ++i;
        } else {
            result.exit_code = 87;
            result.standard_error = "Invalid parameter \"" + a + "\"\n";
            return result;
        }
    }

    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    std::size_t done = 0;
    std::size_t failed = 0;
    // Returns false only for a failure. A link returns true but counts as neither done nor failed.
    auto apply = [&](const fs::path& p) -> bool {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            result.standard_error += p.string() + ": " + std::strerror(errno) + "\n";
            ++failed;
            return false;
        }
        if (S_ISLNK(st.st_mode)) return true;
        const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
        // Ownership goes first, because without privileges chmod works only for a file's owner.
        if ((st.st_uid != uid || st.st_gid != gid) && ::lchown(p.c_str(), uid, gid) != 0) {
            result.standard_error += p.string() + ": " + std::strerror(errno) + "\n";
            ++failed;
            return false;
        }
        // A folder at 0755 becomes 0700 and a file at 0640 becomes 0600; one that already fits is
        // left alone but still counted as done.
        if ((st.st_mode & 07777) != mode && ::chmod(p.c_str(), mode) != 0) {
            result.standard_error += p.string() + ": " + std::strerror(errno) + "\n";
            ++failed;
            return false;
        }
        ++done;
        return true;
    };

    // The root is handled before the walk, and each folder before the walk enters it, so a folder
    // that was closed to its owner is open by then.
    bool ok = apply(root);
    if ((ok || continue_on_error) && recursive) {
        std::error_code ec;
        // With no options set, the walk does not enter linked folders, and a folder it may not
        // read is an error, not a silent skip.
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
        if (ec) {
            result.standard_error += root.string() + ": " + ec.message() + "\n";
            ++failed;
        }
        for (; !ec && it != end; it.increment(ec)) {
            // Without "/C" the first failure ends the walk. An error of the iterator itself ends
            // it in either case.
            if (!apply(it->path()) && !continue_on_error) break;
        }
        if (ec) {
            result.standard_error += root.string() + ": " + ec.message() + "\n";
            ++failed;
        }
    }
    // "/Q" hides the summary only when everything worked.
    if (!quiet || failed > 0) {
        result.standard_output = "Successfully processed " + std::to_string(done) + " files; Failed processing " +
                                 std::to_string(failed) + " files\n";
    }
    // One failure is enough for code 5, even if other paths were changed.
    result.exit_code = failed == 0 ? 0 : 5;
    return result;
}

class LinuxProcessRunner final : public ProcessRunner {
public:
    explicit LinuxProcessRunner(fs::path scripts_dir) : scripts_dir_(std::move(scripts_dir)) {}

    ProcessResult run(const std::string& program, const std::vector<std::string>& args) const override {
        const std::string stem = program_stem(program);
        // The stem must be a plain name, or the script path could leave the folder. The test
        // follows the suffix cut because "...exe" turns into "..".
        if (stem.empty() || stem.find('/') != std::string::npos || stem == "." || stem == "..") {
            throw ServiceError(os_error_text(ENOENT));
        }
        const fs::path script = scripts_dir_ / stem;
        std::error_code ec;
        // A script takes precedence over the built-in icacls. If its existence cannot be
        // determined, it counts as absent.
        if (fs::exists(script, ec)) return spawn_and_wait(script, args);
        if (stem == "icacls") return builtin_icacls(args);
        throw ServiceError(os_error_text(ENOENT));
    }

private:
    fs::path scripts_dir_;
};

fs::path platform_root() {
    const char* root = std::getenv("MURVELLO_PLATFORM_ROOT");
    if (root && *root) return root;
    return "/var/lib/murvello-platform";
}

}  // namespace

const ProcessRunner& default_process_runner() {
    // Built on the first call, so later changes to the environment variable have no effect. The
    // one runner is shared, and callers must not delete it.
    static const LinuxProcessRunner runner(platform_root() / "bin");
    return runner;
}

// Looks only in the given folder, whatever the environment says, and the caller owns the result.
std::unique_ptr<ProcessRunner> make_process_runner(fs::path scripts_dir) {
    return std::make_unique<LinuxProcessRunner>(std::move(scripts_dir));
}

}  // namespace murvello_service::platform
