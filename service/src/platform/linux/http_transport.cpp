/*
 * Carries out HTTP requests over a libcurl easy handle that a Transport keeps for its whole life,
 * and splits URLs with curl's own parser. perform() wipes the handle's options, sets them again
 * from the request and runs the transfer. While it runs, on_header and on_body write into one
 * Transfer on perform()'s stack, from which the Answer is then built. A failed transfer comes back
 * as fields of the Answer, not as an exception. The handle is shared between calls without a lock,
 * so one Transport must not run two perform() calls at once.
 */
#include "platform/http_transport.h"

#include <curl/curl.h>

#include <mutex>

namespace murvello_service::sync::http {

namespace {

void global_init() {
    // The flag makes concurrent first Transports wait for a single curl_global_init, which must
    // finish before any easy handle is created.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    std::size_t limit = 0;
    bool capped = false;
    bool headers_done = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // body never grows past limit, so this subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, a chunk of 5 leaves room for 2: those are kept, capped is set, and returning 0 instead
    // of 5 makes curl stop. A body of exactly limit bytes is not capped.
    const std::size_t room = t->limit - t->body.size();
    if (n > room) {
        t->body.append(data, room);
        t->capped = true;
        return 0;  // ends the transfer; the status is already known
    }
    t->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A blank line ends a header block, but an interim 1xx response ends with one too, which is
    // why perform() also asks for a status of 200 or more.
    if (line == "\r\n" || line == "\n") t->headers_done = true;
    return size * count;
}

}  // namespace

std::optional<UrlParts> split_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
    // Flags of 0 let curl neither guess nor default a scheme, so a bare host name such as
    // example.com gives nullopt.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        // The scheme may already be allocated when the host lookup fails; curl_free accepts null
        // if it was the scheme that failed.
        curl_free(scheme);
        return std::nullopt;
    }
    UrlParts parts{scheme, host};
    curl_free(scheme);
    curl_free(host);
    return parts;
}

struct Transport::Impl {
    CURL* curl = nullptr;
};

Transport::Transport() : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->curl = curl_easy_init();
    if (!impl_->curl) throw std::bad_alloc();
}

Transport::~Transport() { curl_easy_cleanup(impl_->curl); }

Answer Transport::perform(const Request& request) {
    CURL* curl = impl_->curl;
    // Clears every option of the previous request but keeps live connections and the DNS cache for
    // reuse.
    curl_easy_reset(curl);

    curl_slist* headers = nullptr;
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    // A header name with no value removes curl's own Expect header, so a large post does not pause
    // for a 100 Continue.
    if (request.post_body) headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_guard(headers, curl_slist_free_all);

    Transfer t;
    t.limit = request.body_limit;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.allow_plain_http ? "http,https" : "https");
    // A redirect is handed to the caller as a plain 3xx answer.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // This bounds the whole transfer, connecting included; curl takes 0 as no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // Loopback traffic never goes through a proxy taken from the environment.
    if (request.allow_plain_http) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (request.post_body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl keeps only this pointer, so the request's body must stay alive and unchanged until
        // curl_easy_perform returns. The size is passed separately, so the body may contain zero
        // bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Drop the options that point at this frame's buffers.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    Answer answer;
    answer.status = status;
    // A reply whose connection breaks midway still counts as answered once its final headers are
    // in: status 200 with half a body gives answered true and body_complete false. A capped body
    // counts as complete because the cut was made here.
    answer.answered = rc == CURLE_OK || t.capped || (t.headers_done && status >= 200);
    answer.body_complete = rc == CURLE_OK || t.capped;
    answer.body = std::move(t.body);
    answer.error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    return answer;
}

}  // namespace murvello_service::sync::http
