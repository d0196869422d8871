/*
 * Sends a single HTTP GET or POST through WinHTTP and returns the outcome as an Answer, with
 * failures of the WinHTTP calls given as text instead of exceptions. WinHTTP works in UTF-16, so
 * URLs, headers and the user agent are widened on the way in, and URL parts and system messages
 * are narrowed on the way out. The session is opened by the first perform() and kept by the
 * Transport, while the connection and request handles live for one call. The session is
 * synchronous, so perform() blocks its thread until the exchange ends.
 */
#include "platform/http_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

namespace murvello_service::sync::http {

namespace {

// Converts in two passes: the first call only counts the UTF-16 units, the second fills a string
// of that size. The explicit length keeps a terminating null out of the count, so the two bytes of
// "é" give a string of size 1.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Takes a length because the parts of a cracked URL point into the whole URL and have no
// terminator of their own. A zero length returns before the pointer is touched.
std::string narrow(const wchar_t* s, std::size_t len) {
    if (len == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own allocation through the cast
    // argument, hence the LocalFree below. FROM_HMODULE makes it search winhttp.dll first, whose
    // 12000-range codes the system table lacks.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                   nullptr);
    std::string text = n ? narrow(buffer, n) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "WinHTTP error";
    return text + " (" + std::to_string(code) + ")";
}

// Closes its handle at scope end. In perform() the request is declared after the connection, so it
// is closed first.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

}  // namespace

std::optional<UrlParts> split_url(const std::string& url) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into the given URL instead of a copy,
    // so the wide string must outlive every use of the parts.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    UrlParts out{narrow(parts.lpszScheme, parts.dwSchemeLength), narrow(parts.lpszHostName, parts.dwHostNameLength)};
    // Schemes are case-insensitive, so "HTTPS" becomes "https" and callers can compare plainly.
    std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A colon in the host means an IPv6 literal, as the port is cracked separately: "::1" becomes
    // "[::1]". Finding a colon also proves the host non-empty, which front() needs.
    if (out.host.find(':') != std::string::npos && out.host.front() != '[') out.host = "[" + out.host + "]";
    return out;
}

struct Transport::Impl {
    Handle session;
};

Transport::Transport() : impl_(std::make_unique<Impl>()) {}

// Defined after Impl, where the type is complete; destroying it closes the session.
Transport::~Transport() = default;

// Failures up to reading the status code return early with only the error filled in. An HTTP
// status such as 404 is no failure here: it comes back as an answer with its status and body.
Answer Transport::perform(const Request& request) {
    Answer answer;
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        answer.error = error_text(GetLastError());
        return answer;
    }
    // WinHttpCrackUrl accepts only http and https, so whatever is not secure is plain http and the
    // message below can name it.
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure && !request.allow_plain_http) {
        answer.error = "Protocol \"http\" not supported or disabled";
        return answer;
    }
    if (!impl_->session.h) {
        // Loopback traffic never goes through a proxy; the rest uses the system's.
        const DWORD access = request.allow_plain_http ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                      : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
        impl_->session.h = WinHttpOpen(widen(request.user_agent).c_str(), access, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0);
        if (!impl_->session.h) {
            answer.error = error_text(GetLastError());
            return answer;
        }
    }
    // The same limit applies separately to resolving, connecting, sending and receiving, so a call
    // may last longer than one timeout. It is set again on each call because the session outlives
    // the request, and before the request handle is opened, which inherits it.
    const int ms = static_cast<int>(request.timeout.count());
    WinHttpSetTimeouts(impl_->session.h, ms, ms, ms, ms);

    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    Handle connection{WinHttpConnect(impl_->session.h, host.c_str(), parts.nPort, 0)};
    if (!connection.h) {
        answer.error = error_text(GetLastError());
        return answer;
    }
    // The extra info holds the query with its question mark: "/a" and "?b=1" join to "/a?b=1". A
    // URL that ends at the host gives an empty path, sent as "/".
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    Handle req{WinHttpOpenRequest(connection.h, request.post_body ? L"POST" : L"GET", path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  secure ? WINHTTP_FLAG_SECURE : 0)};
    if (!req.h) {
        answer.error = error_text(GetLastError());
        return answer;
    }
    // No redirects: an answer is the backend's or it is an error.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // A 302 therefore comes back with its own status. The option must be set before the request is
    // sent.
    WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    std::wstring headers;
    // WinHTTP takes the headers as one block with CRLF between them: "A: 1" and "B: 2" become "A:
    // 1\r\nB: 2\r\n".
    for (const auto& h : request.headers) headers += widen(h) + L"\r\n";
    const void* body = request.post_body ? request.post_body->data() : WINHTTP_NO_REQUEST_DATA;
    const DWORD body_size = request.post_body ? static_cast<DWORD>(request.post_body->size()) : 0;
    if (!WinHttpSendRequest(req.h, headers.c_str(), static_cast<DWORD>(headers.size()), const_cast<void*>(body),
                            body_size, body_size, 0) ||
        !WinHttpReceiveResponse(req.h, nullptr)) {
        answer.error = error_text(GetLastError());
        return answer;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        answer.error = error_text(GetLastError());
        return answer;
    }
    // The server has answered from here on. A failure while reading the body sets the error but
    // keeps the status and the bytes received so far.
    answer.answered = true;
    answer.status = static_cast<long>(status);
    char buffer[8192];
    for (;;) {
        // Each read asks for no more than the room left, so the body cannot pass the limit and the
        // subtraction cannot wrap. With a limit of 10000 the reads ask for at most 8192 bytes,
        // then 1808 if the first was full.
        const std::size_t room = request.body_limit - answer.body.size();
        if (room == 0) {
            answer.body_complete = true;
            break;
        }
        DWORD got = 0;
        if (!WinHttpReadData(req.h, buffer, static_cast<DWORD>(std::min(room, sizeof buffer)), &got)) {
            answer.error = error_text(GetLastError());
            break;
        }
        // A successful read of zero bytes is how WinHTTP marks the end of the response.
        if (got == 0) {
            answer.body_complete = true;
            break;
        }
        answer.body.append(buffer, got);
    }
    return answer;
}

}  // namespace murvello_service::sync::http
