#pragma once

// One HTTP(S) exchange of the report client: libcurl on Linux, WinHTTP on
// Windows. Certificates are always checked; plain http only when allowed.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murvello_service::sync::http {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // IPv6 literals keep their brackets
};

// Nothing when `url` is not an absolute URL.
std::optional<UrlParts> split_url(const std::string& url);

struct Request {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    const std::string* post_body = nullptr;  // GET when null
    bool allow_plain_http = false;  // loopback: http as well, and never a proxy
    std::chrono::milliseconds timeout{15000};
    std::string user_agent;
    std::size_t body_limit = 64 * 1024;  // bytes kept; reading stops there
};

struct Answer {
    bool answered = false;       // a status line came back
    long status = 0;
    std::string body;            // at most body_limit bytes
    bool body_complete = false;  // the body was read to its end or to body_limit
    std::string error;           // why nothing usable came back
};

// One connection handle, used by one call at a time.
class Transport {
public:
    Transport();
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    Answer perform(const Request& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace murvello_service::sync::http
