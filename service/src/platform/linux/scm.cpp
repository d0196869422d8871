// The Service Control Manager stand-in. Everything lives under
// $MURVELLO_PLATFORM_ROOT/scm:
//   services/<name>.json   the registration, every field kept for inspection
//   status/<name>.json     the last status report (and the process id)
//   status/<name>.log      every status report, one JSON line each
//   status/<name>.pid      the process started by the last start
//   status/<name>.out      standard output and error of that process
//   control/<name>.sock    the running dispatcher's control channel (datagrams)
//   faults/<call>          a Windows error code: the named call fails with it
// A started service runs "<image path>" with MURVELLO_SCM_CONTROL naming its
// control channel; the dispatcher refuses to run without it, as Windows does
// for a service program started from a console.

#include "platform/scm.h"

#include "platform/linux/platform_root.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

// Imitates the Windows service manager with JSON files, a Unix datagram socket and ordinary
// processes, for both the managing program and the service itself. On the managing side each
// service object holds just a name, so every call reads the files afresh and separate processes
// see the same state. Starting a service writes a start-pending status, launches the image path as
// a detached process and records its pid. That process calls start_dispatcher, which binds the
// control socket, runs the service main on a second thread and passes control codes to the
// registered handler. The handler must be registered before set_service_status, which otherwise
// drops the report.
extern char** environ;

namespace murvello_service::platform::scm {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kControlEnv = "MURVELLO_SCM_CONTROL";
constexpr const char* kServiceEnv = "MURVELLO_SCM_SERVICE";

fs::path scm_root() { return linux_impl::platform_root() / "scm"; }
fs::path registration_path(const std::string& name) { return scm_root() / "services" / (name + ".json"); }
fs::path status_path(const std::string& name) { return scm_root() / "status" / (name + ".json"); }
fs::path status_log_path(const std::string& name) { return scm_root() / "status" / (name + ".log"); }
fs::path pid_path(const std::string& name) { return scm_root() / "status" / (name + ".pid"); }
fs::path output_path(const std::string& name) { return scm_root() / "status" / (name + ".out"); }
fs::path control_path(const std::string& name) { return scm_root() / "control" / (name + ".sock"); }

void ensure_dirs() {
    std::error_code ec;
    // A directory that already exists is no error for create_directories, so this can run before
    // each status report.
    for (const char* sub : {"services", "status", "control", "faults"}) fs::create_directories(scm_root() / sub, ec);
}

// A fault planted by a test for this call, if any.
void check_fault(const std::string& call) {
    // The file is named after the call and holds a decimal error code. With 5 in
    // faults/StartServiceW, start() throws ScmError(5) before it reads a registration or starts a
    // process. A missing file, text that is no number, or 0 lets the call go on.
    std::ifstream in(scm_root() / "faults" / call);
    if (!in) return;
    std::uint32_t code = 0;
    if (in >> code && code != 0) throw ScmError(code);
}

// nullopt means the file could not be opened; an empty file gives an empty string instead.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text_atomic(const fs::path& path, const std::string& text) {
    // The pid keeps two processes that write the same target from sharing a temporary file. The
    // temporary file sits beside its target, so the rename stays on one file system and readers
    // find either the old text or the new one.
    const fs::path tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    {
        // The inner scope closes the stream, and so flushes it, before the rename; otherwise the
        // rename could publish a file whose text is still in the buffer.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
}

// A missing file and malformed JSON both come back as nullopt, so callers treat a damaged
// registration like one that does not exist.
std::optional<ojson> read_json(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    try {
        return ojson::parse(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool process_alive(pid_t pid) {
    // kill() takes 0 and negative numbers as process groups, so the 0 that recorded_pid returns
    // for a missing pid file has to stop here.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and just tests whether the process exists. EPERM means it does
    // exist but belongs to another user.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // A finished process nobody reaped yet is not running.
    auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    // The program name in parentheses may itself contain spaces or ')', so the search runs from
    // the end. In "812 (a) b) Z 1" the last ')' is followed by a space and then the state letter,
    // here Z for a zombie.
    const auto close = stat->rfind(')');
    return !(close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z');
}

ojson status_to_json(const Status& s) {
    return ojson{{"service_type", s.service_type},
                 {"current_state", static_cast<std::uint32_t>(s.current_state)},
                 {"controls_accepted", s.controls_accepted},
                 {"win32_exit_code", s.win32_exit_code},
                 {"service_specific_exit_code", s.service_specific_exit_code},
                 {"check_point", s.check_point},
                 {"wait_hint", s.wait_hint_ms}};
}

// Keys absent from the file take the defaults given here; without current_state the result is
// state 1, which is SERVICE_STOPPED on Windows. Extra keys, such as the pid that
// set_service_status adds, are ignored.
Status status_from_json(const ojson& j) {
    Status s;
    s.service_type = j.value("service_type", kServiceWin32OwnProcess);
    s.current_state = static_cast<State>(j.value("current_state", 1u));
    s.controls_accepted = j.value("controls_accepted", 0u);
    s.win32_exit_code = j.value("win32_exit_code", 0u);
    s.service_specific_exit_code = j.value("service_specific_exit_code", 0u);
    s.check_point = j.value("check_point", 0u);
    s.wait_hint_ms = j.value("wait_hint", 0u);
    return s;
}

pid_t recorded_pid(const std::string& name) {
    auto text = read_text(pid_path(name));
    if (!text) return 0;
    // atol gives 0 for text that is no number, and process_alive takes 0 as not running.
    return static_cast<pid_t>(std::atol(text->c_str()));
}

Status current_status(const std::string& name) {
    Status s;
    if (auto j = read_json(status_path(name))) s = status_from_json(*j);
    // Any state but stopped is believed only while the recorded process lives. Only the returned
    // value is replaced: the status file keeps the last report the service made.
    if (s.current_state != State::stopped && !process_alive(recorded_pid(name))) {
        // The process is gone without saying so: the manager sees it stopped.
        s = Status{};
        s.win32_exit_code = 1067;  // ERROR_PROCESS_ABORTED
    }
    return s;
}

// Splits a command line by the Windows rules the image path uses: white space
// separates, double quotes group.
std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    bool in_quotes = false, any = false;
    for (char c : line) {
        if (c == '"') {
            in_quotes = !in_quotes;
            // A quote alone marks an argument as begun, which is how "" yields an empty argument
            // while a run of blanks yields none.
            any = true;
        } else if ((c == ' ' || c == '\t') && !in_quotes) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) out.push_back(current);
    return out;
}

// Builds the full set of keys for a new registration. Description and failure actions start as
// null until their setters run, and a registration without an account is recorded as LocalSystem.
ojson registration_to_json(const std::string& name, const Registration& r) {
    ojson deps = ojson::array();
    for (const auto& d : r.dependencies) deps.push_back(d);
    return ojson{{"service_name", name},
                 {"display_name", r.display_name},
                 {"service_type", r.service_type},
                 {"start_type", static_cast<std::uint32_t>(r.start_type)},
                 {"error_control", static_cast<std::uint32_t>(r.error_control)},
                 {"image_path", r.image_path},
                 {"dependencies", deps},
                 {"account", r.account ? ojson(*r.account) : ojson("LocalSystem")},
                 {"description", nullptr},
                 {"failure_actions", nullptr},
                 {"failure_actions_on_non_crash_failures", false}};
}

// ---- service side state --------------------------------------------------------

std::mutex g_handler_mutex;
// Guarded by g_handler_mutex together with g_service_name; the two are set in one step. An empty
// handler means that none has been registered yet.
ControlHandler g_handler;
std::string g_service_name;

// Holds no lock and no open file, so several objects may name the same service and each must
// expect the registration to vanish between calls. Each public operation checks for a planted
// fault first, so a planted failure leaves the files as they were.
class LinuxService final : public Service {
public:
    explicit LinuxService(std::string name) : name_(std::move(name)) {}

    void change_config(const Registration& r) override {
        check_fault("ChangeServiceConfigW");
        // Only the keys assigned here change; the description and failure actions set earlier
        // survive a reconfiguration.
        update([&](ojson& j) {
            j["display_name"] = r.display_name;
            j["service_type"] = r.service_type;
            j["start_type"] = static_cast<std::uint32_t>(r.start_type);
            j["error_control"] = static_cast<std::uint32_t>(r.error_control);
            j["image_path"] = r.image_path;
            ojson deps = ojson::array();
            for (const auto& d : r.dependencies) deps.push_back(d);
            j["dependencies"] = deps;
            // The account is left as it is, like SERVICE_NO_CHANGE.
        });
    }

    void set_description(const std::string& description) override {
        check_fault("ChangeServiceConfig2W.description");
        update([&](ojson& j) { j["description"] = description; });
    }

    void set_failure_actions(const FailureActions& a) override {
        check_fault("ChangeServiceConfig2W.failure_actions");
        ojson actions = ojson::array();
        for (const auto& x : a.actions)
            actions.push_back(ojson{{"type", static_cast<std::uint32_t>(x.type)}, {"delay_ms", x.delay_ms}});
        // The whole failure_actions object is replaced, not merged: an absent reboot message or
        // command becomes null even if an earlier call had set one.
        update([&](ojson& j) {
            j["failure_actions"] =
                ojson{{"reset_period_s", a.reset_period_s},
                      {"reboot_message", a.reboot_message ? ojson(*a.reboot_message) : ojson(nullptr)},
                      {"command", a.command ? ojson(*a.command) : ojson(nullptr)},
                      {"actions", actions}};
        });
    }

    void set_failure_actions_flag(bool enabled) override {
        check_fault("ChangeServiceConfig2W.failure_actions_flag");
        update([&](ojson& j) { j["failure_actions_on_non_crash_failures"] = enabled; });
    }

    void start() override {
        check_fault("StartServiceW");
        auto reg = read_json(registration_path(name_));
        if (!reg) throw ScmError(kErrorServiceDoesNotExist);
        // Asks current_status and not the raw file, so a service whose process died while its last
        // report said running can be started again.
        if (current_status(name_).current_state != State::stopped) throw ScmError(kErrorServiceAlreadyRunning);
        auto args = split_command_line(reg->value("image_path", ""));
        // An empty or blank image path leaves no program to run and is reported as 2,
        // ERROR_FILE_NOT_FOUND.
        if (args.empty()) throw ScmError(2);

        Status pending;
        pending.current_state = State::start_pending;
        // Has to come before spawn: the new process writes the same file, and a later write here
        // could cover its first report with start-pending.
        write_text_atomic(status_path(name_), status_to_json(pending).dump());
        // Returns once the pid is known, not once the program runs. If the exec fails, the process
        // exits with 127 and later queries see a dead pid behind a start-pending status, so they
        // report stopped with 1067.
        spawn(args);
    }

    Status control(std::uint32_t code) override {
        check_fault("ControlService");
        // A service that was deleted while running can still be controlled, since its process is
        // alive. The service counts as nonexistent only when the registration is gone and nothing
        // runs; a registered but stopped one gets "not active" below.
        if (!fs::exists(registration_path(name_)) && current_status(name_).current_state == State::stopped)
            throw ScmError(kErrorServiceDoesNotExist);
        const Status now = current_status(name_);
        if (now.current_state == State::stopped) throw ScmError(kErrorServiceNotActive);
        // Only the stop code is checked against the accepted controls; other codes go to the
        // handler as they are. 1052 is ERROR_INVALID_SERVICE_CONTROL.
        if (code == kControlStop && !(now.controls_accepted & kAcceptStop)) throw ScmError(1052);
        send_control(code);
        // Read again after the acknowledgement, so a status the handler reported before returning,
        // such as stop-pending, is already in the result.
        return current_status(name_);
    }

    Status query_status() override {
        check_fault("QueryServiceStatus");
        return current_status(name_);
    }

    void delete_service() override {
        check_fault("DeleteService");
        std::error_code ec;
        // remove() returns false for a file that is not there as well as for a failure, so a
        // second delete ends in this error. The status files and a running process are left alone.
        if (!fs::remove(registration_path(name_), ec)) throw ScmError(kErrorServiceMarkedForDelete);
    }

private:
    // Reads the registration, lets the callback edit the parsed document, and writes it back
    // whole. If the registration was deleted meanwhile, it throws before the callback runs and
    // does not create the file again.
    template <typename F>
    void update(F&& change) {
        auto j = read_json(registration_path(name_));
        if (!j) throw ScmError(kErrorServiceMarkedForDelete);
        change(*j);
        write_text_atomic(registration_path(name_), j->dump(2));
    }

    // Sends the code to the dispatcher and waits until its handler has run.
    void send_control(std::uint32_t code) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw ScmError(1053);
        // An abstract address of our own, so the dispatcher can answer.
        sockaddr_un self{};
        // Passing bind() just the size of the family field makes Linux choose an unused abstract
        // name, so callers at the same time do not collide and no socket file is left behind.
        self.sun_family = AF_UNIX;
        ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t));
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        const std::string path = control_path(name_).string();
        std::strncpy(to.sun_path, path.c_str(), sizeof(to.sun_path) - 1);
        const std::uint32_t message = code;
        // Fails when the control socket does not exist or nothing is bound to it any more, for
        // example before the dispatcher has come up.
        if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            ::close(fd);
            throw ScmError(1061);  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
        }
        pollfd p{fd, POLLIN, 0};
        // The dispatcher answers after its handler returns, so these 30 seconds bound the time a
        // handler may take. The arrival of the answer is what counts; its value is not examined.
        const int ready = ::poll(&p, 1, 30000);
        std::uint32_t ack = 0;
        if (ready > 0) (void)::recv(fd, &ack, sizeof ack, 0);
        ::close(fd);
        if (ready <= 0) throw ScmError(1053);  // ERROR_SERVICE_REQUEST_TIMEOUT
    }

    // Starts the program through two forks. The middle process exits at once, so the service is
    // not a child of the caller, and the pid travels back through a pipe.
    void spawn(const std::vector<std::string>& args) {
        std::vector<std::string> env_storage;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Drops inherited values so the two variables appear once each, which matters when the
            // caller is itself a service started this way. The "=" in the prefix keeps longer
            // names that merely begin alike.
            if (entry.rfind(std::string(kControlEnv) + "=", 0) == 0 || entry.rfind(std::string(kServiceEnv) + "=", 0) == 0)
                continue;
            env_storage.push_back(entry);
        }
        env_storage.push_back(std::string(kControlEnv) + "=" + control_path(name_).string());
        env_storage.push_back(std::string(kServiceEnv) + "=" + name_);
        std::vector<char*> envp;
        // These pointers refer into the strings of env_storage, so it must be complete before this
        // loop. Both arrays are built before the fork because the child of a multithreaded process
        // should make only async-signal-safe calls, which excludes allocation.
        for (auto& e : env_storage) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_storage = args;
        std::vector<char*> argv;
        for (auto& a : argv_storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = output_path(name_).string();

        int pid_pipe[2];
        // Carries the service's pid, which the second fork tells only to the middle process.
        // Close-on-exec keeps the pipe out of the service program.
        if (::pipe2(pid_pipe, O_CLOEXEC) != 0) throw ScmError(8);
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(pid_pipe[0]);
            ::close(pid_pipe[1]);
            throw ScmError(8);
        }
        if (child == 0) {
            // The intermediate child: start the service in a session of its own
            // and leave, so the service belongs to no caller.
            ::setsid();
            const pid_t grandchild = ::fork();
            if (grandchild == 0) {
                // The signal mask survives exec, so signals blocked in the calling thread would
                // stay blocked in the service without this reset.
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                const int in = ::open("/dev/null", O_RDONLY);
                // Appends, so output from earlier starts is kept; only the owner may read a newly
                // created file.
                const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (in >= 0) ::dup2(in, 0);
                if (log >= 0) {
                    ::dup2(log, 1);
                    ::dup2(log, 2);
                }
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            // A failed second fork sends -1, which the caller turns into an error below.
            const pid_t sent = grandchild;
            (void)!::write(pid_pipe[1], &sent, sizeof sent);
            ::_exit(grandchild > 0 ? 0 : 1);
        }
        ::close(pid_pipe[1]);
        // Starts at 0 so that a pipe closed without data fails the check below as well.
        pid_t service_pid = 0;
        (void)!::read(pid_pipe[0], &service_pid, sizeof service_pid);
        ::close(pid_pipe[0]);
        // Reaps the middle process so it does not remain a zombie of the caller. The service is
        // not waited for.
        int status = 0;
        ::waitpid(child, &status, 0);
        if (service_pid <= 0) throw ScmError(2);
        // current_status judges every state except stopped by this pid.
        write_text_atomic(pid_path(name_), std::to_string(service_pid));
    }

    std::string name_;
};

class LinuxManager final : public Manager {
public:
    std::unique_ptr<Service> create_service(const std::string& name, const Registration& r) override {
        check_fault("CreateServiceW");
        // The registration file alone decides whether a name is taken, so a deleted service's name
        // is free again at once.
        if (fs::exists(registration_path(name))) throw ScmError(kErrorServiceExists);
        write_text_atomic(registration_path(name), registration_to_json(name, r).dump(2));
        return std::make_unique<LinuxService>(name);
    }

    std::unique_ptr<Service> open_service(const std::string& name) override {
        check_fault("OpenServiceW");
        // Checked only at opening; a deletion after that shows up in the later calls on the
        // object.
        if (!fs::exists(registration_path(name))) throw ScmError(kErrorServiceDoesNotExist);
        return std::make_unique<LinuxService>(name);
    }
};

}  // namespace

std::string windows_error_text(std::uint32_t code) {
    static const std::map<std::uint32_t, const char*> messages = {
        {2, "The system cannot find the file specified."},
        {5, "Access is denied."},
        {8, "Not enough memory resources are available to process this command."},
        {1052, "The requested control is not valid for this service."},
        {1053, "The service did not respond to the start or control request in a timely fashion."},
        {1056, "An instance of the service is already running."},
        {1060, "The specified service does not exist as an installed service."},
        {1061, "The service cannot accept control messages at this time."},
        {1062, "The service has not been started."},
        {1063, "The service process could not connect to the service controller."},
        {1067, "The process terminated unexpectedly."},
        {1072, "The specified service has been marked for deletion."},
        {1073, "The specified service already exists."},
    };
    char hresult[16];
    // Wraps the code as a Win32 HRESULT: 5 becomes 0x80070005 and 1062, which is 0x426, becomes
    // 0x80070426. Success stays 0x00000000. The text needs 11 bytes with its terminator.
    std::snprintf(hresult, sizeof hresult, "0x%08X", code == 0 ? 0u : (0x80070000u | (code & 0xFFFFu)));
    auto it = messages.find(code);
    // A code without a known message gives just the number in parentheses.
    if (it == messages.end()) return std::string("(") + hresult + ")";
    return std::string(it->second) + " (" + hresult + ")";
}

ScmError::ScmError(std::uint32_t code) : ServiceError(windows_error_text(code)), code_(code) {}

bool register_control_handler(const std::string& service_name, ControlHandler handler) {
    // A planted fault becomes a false result here, unlike in the manager calls, which let the
    // ScmError through.
    try {
        check_fault("RegisterServiceCtrlHandlerExW");
    } catch (const ScmError&) {
        return false;
    }
    std::lock_guard lock(g_handler_mutex);
    g_service_name = service_name;
    g_handler = std::move(handler);
    return true;
}

void set_service_status(const Status& status) {
    std::string name;
    {
        // The name is copied under the lock and the lock released before the file work, so slow
        // writes do not hold up the dispatcher.
        std::lock_guard lock(g_handler_mutex);
        if (!g_handler) return;
        name = g_service_name;
    }
    ensure_dirs();
    ojson j = status_to_json(status);
    // Kept for inspection; whether the process lives is decided from the .pid file.
    j["pid"] = ::getpid();
    write_text_atomic(status_path(name), j.dump());
    std::ofstream log(status_log_path(name), std::ios::app | std::ios::binary);
    log << j.dump() << "\n";
}

// Blocks the calling thread until service_main returns, serving control requests meanwhile.
void start_dispatcher(const std::string& service_name, const std::function<void()>& service_main) {
    const char* channel = std::getenv(kControlEnv);
    if (!channel || !*channel) throw ScmError(kErrorFailedServiceControllerConnect);

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ScmError(kErrorFailedServiceControllerConnect);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, channel, sizeof(addr.sun_path) - 1);
    ::unlink(channel);
    // bind() fails with EADDRINUSE if the path exists, so a socket file left by an earlier run has
    // to be unlinked first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw ScmError(kErrorFailedServiceControllerConnect);
    }
    (void)service_name;

    std::atomic<bool> done{false};
    // The service main gets its own thread because this one must stay free to answer controls. The
    // flag is set after it returns, so controls are served right through its shutdown.
    std::thread main_thread([&] {
        service_main();
        done = true;
    });
    while (!done.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms limit lets the loop look at done again when no control arrives; the end of
        // service_main is noticed within about that time.
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint32_t code = 0;
        sockaddr_un from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd, &code, sizeof code, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        // A failed receive or a datagram shorter than the four-byte code is dropped without an
        // answer.
        if (n != static_cast<ssize_t>(sizeof code)) continue;
        // Copied so that the handler runs without the lock. A handler usually reports a status,
        // and set_service_status takes the same non-recursive mutex, so calling it under the lock
        // would deadlock.
        ControlHandler handler;
        {
            std::lock_guard lock(g_handler_mutex);
            handler = g_handler;
        }
        if (handler) handler(code);
        // Sent even when no handler is registered, so the sender does not wait out its time limit.
        const std::uint32_t ack = 0;
        ::sendto(fd, &ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
    // Must come before the locals captured by reference go away; done is already set, so the wait
    // is short.
    main_thread.join();
    ::close(fd);
    ::unlink(channel);
}

std::unique_ptr<Manager> open_manager() {
    check_fault("OpenSCManagerW");
    ensure_dirs();
    return std::make_unique<LinuxManager>();
}

}  // namespace murvello_service::platform::scm
