#pragma once

// Text and error helpers shared by the Windows platform layer.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace murvello_service::platform::win {

// UTF-8 to UTF-16 and back; invalid input is replaced, never refused.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's message for a Win32 error code, without the line break at its end.
std::string system_message(std::uint32_t code);

// "{what}: {the system's message} (os error {code})", the text of the errors below.
std::string error_text(const std::string& what, std::uint32_t code);

// A std::system_error for GetLastError() (or `code`), with `what` in front.
[[noreturn]] void throw_last_error(const std::string& what);
[[noreturn]] void throw_error(const std::string& what, std::uint32_t code);

// A handle closed when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset() {
        if (valid()) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace murvello_service::platform::win
