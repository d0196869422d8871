// A small client of the service's named pipe for the Windows checks: sends
// each argument as one request line and prints each reply line, so a script
// can speak the protocol over the real \\.\pipe\murvello.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // The service may still be starting: wait up to 20 s for the pipe.
    for (int attempt = 0; attempt < 200 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileW(L"\\\\.\\pipe\\murvello", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (pipe == INVALID_HANDLE_VALUE) Sleep(100);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "pipe_probe: cannot open the pipe (%lu)\n", GetLastError());
        return 2;
    }
    std::string pending;
    for (int i = 1; i < argc; ++i) {
        const std::string line = std::string(argv[i]) + "\n";
        DWORD put = 0;
        if (!WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &put, nullptr)) {
            std::fprintf(stderr, "pipe_probe: write failed (%lu)\n", GetLastError());
            return 3;
        }
        // One reply line per request; a refused client gets one and is gone.
        for (;;) {
            const auto end = pending.find('\n');
            if (end != std::string::npos) {
                std::fwrite(pending.data(), 1, end + 1, stdout);
                pending.erase(0, end + 1);
                break;
            }
            char buffer[8192];
            DWORD got = 0;
            if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) {
                std::fwrite(pending.data(), 1, pending.size(), stdout);
                std::fflush(stdout);
                CloseHandle(pipe);
                return 0;
            }
            pending.append(buffer, got);
        }
    }
    std::fflush(stdout);
    CloseHandle(pipe);
    return 0;
}
