/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into exceptions with readable
 * text. An error passes from throw_last_error to throw_error, which has error_text wrap the
 * system's message and then throws. Each conversion makes two calls, one to measure and one to
 * fill.
 */
#include "platform/windows/win_text.h"

namespace murvello_service::platform::win {

std::wstring widen(std::string_view text) {
    // An empty input returns early because the conversion call treats a zero length as an error;
    // narrow does the same.
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Returns an empty string when the system has no text for the code; callers supply their own
// fallback.
std::string system_message(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text = n ? narrow(std::wstring_view(buffer, n)) : std::string();
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which LocalFree has to
    // release once narrow has copied it.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

namespace {

// std::system_error whose text is the system's own message for the code.
class WinError : public std::system_error {
public:
    WinError(std::uint32_t code, std::string text)
        : std::system_error(static_cast<int>(code), std::system_category()), text_(std::move(text)) {}
    // Overridden because std::system_error would otherwise build its own text from the code.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace

std::string error_text(const std::string& what, std::uint32_t code) {
    std::string text = system_message(code);
    if (text.empty()) text = "erro " + std::to_string(code);
    return what + ": " + text + " (os error " + std::to_string(code) + ")";
}

void throw_error(const std::string& what, std::uint32_t code) { throw WinError(code, error_text(what, code)); }

// The code is read before error_text runs, since the calls made there can change the thread's last
// error.
void throw_last_error(const std::string& what) { throw_error(what, GetLastError()); }

}  // namespace murvello_service::platform::win
