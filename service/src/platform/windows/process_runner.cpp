// Child programs with their output captured: CreateProcessW with the
// standard handles redirected to pipes, both drained on threads so that a
// chatty child never blocks on a full pipe.
#include "platform/process_runner.h"

#include "base/error.h"
#include "platform/windows/win_text.h"

#include <windows.h>

#include <thread>

namespace murvello_service::platform {

namespace fs = std::filesystem;

namespace {

// The command-line quoting that CommandLineToArgvW and the C runtime undo.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the child's argument list.
    // Without blanks or quotes, backslashes are literal and the argument goes in as it is.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        // A literal quote needs its n preceding backslashes doubled plus one to escape it: one
        // backslash and a quote come out as three backslashes and a quote.
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// Reads until ReadFile fails or gives no bytes. On a pipe that happens once the last write handle
// is closed, so the caller must have closed its own first.
std::string drain(HANDLE h) {
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return out;
}

std::string error_text(DWORD code) {
    return win::system_message(code) + " (os error " + std::to_string(code) + ")";
}

class WindowsRunner : public ProcessRunner {
public:
    explicit WindowsRunner(fs::path folder) : folder_(std::move(folder)) {}

    ProcessResult run(const std::string& program, const std::vector<std::string>& args) const override {
        // Only a bare program name, looked up in the given folder: never a
        // path or a search that the working folder or PATH could redirect.
        if (program.empty() || program.find_first_of("\\/:") != std::string::npos) {
            throw ServiceError("programa inválido: " + program);
        }
        const fs::path image = folder_ / win::widen(program);
        std::wstring line;
        append_quoted(line, image.wstring());
        for (const auto& a : args) {
            line += L' ';
            append_quoted(line, win::widen(a));
        }

        SECURITY_ATTRIBUTES inherit{};
        inherit.nLength = sizeof inherit;
        inherit.bInheritHandle = TRUE;
        HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
        if (!CreatePipe(&out_read, &out_write, &inherit, 0)) throw ServiceError(error_text(GetLastError()));
        // Each pair is owned as soon as it exists, so a throw further down closes what was opened.
        win::Handle out_r(out_read), out_w(out_write);
        if (!CreatePipe(&err_read, &err_write, &inherit, 0)) throw ServiceError(error_text(GetLastError()));
        win::Handle err_r(err_read), err_w(err_write);
        // Only the write ends are for the child; the read ends must not be inherited along with
        // them.
        SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
        win::Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        OPEN_EXISTING, 0, nullptr));

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_in.get();
        startup.hStdOutput = out_w.get();
        startup.hStdError = err_w.get();
        PROCESS_INFORMATION info{};
        // CreateProcessW may write into the command line, hence the mutable data(). Passing the
        // image separately keeps Windows from searching for the program by the line's first word.
        if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &info)) {
            throw ServiceError(error_text(GetLastError()));
        }
        win::Handle process(info.hProcess), thread(info.hThread);
        // The parent's copies of the write ends must go before draining: while one stays open, the
        // pipes never report their end and drain would not return.
        out_w.reset();
        err_w.reset();
        null_in.reset();

        ProcessResult result;
        // The two threads fill different strings of the result, and the join comes before it is
        // returned. Waiting for the process before draining could hang both sides, with the child
        // stuck on a full pipe.
        std::thread err_reader([&] { result.standard_error = drain(err_r.get()); });
        result.standard_output = drain(out_r.get());
        err_reader.join();
        WaitForSingleObject(process.get(), INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
        return result;
    }

private:
    fs::path folder_;
};

fs::path system_folder() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // With a buffer too small the call returns the size needed, so n is a length only below
    // MAX_PATH.
    return (n > 0 && n < MAX_PATH) ? fs::path(std::wstring(buffer, n)) : fs::path(L"C:\\Windows\\System32");
}

}  // namespace

const ProcessRunner& default_process_runner() {
    // Built on the first call, once even with several threads calling, and kept until the program
    // ends, so the reference stays valid.
    static const WindowsRunner runner(system_folder());
    return runner;
}

std::unique_ptr<ProcessRunner> make_process_runner(fs::path scripts_dir) {
    return std::make_unique<WindowsRunner>(std::move(scripts_dir));
}

}  // namespace murvello_service::platform
