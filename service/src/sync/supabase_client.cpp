#include "sync/supabase_client.h"

#include "config.h"
#include "logging.h"
#include "version.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <mutex>

namespace murvello_service::sync {

std::string SyncError::text() const {
    if (kind == Kind::network) return "falha de rede ao falar com o Supabase: " + network_error;
    return "Supabase respondeu " + std::to_string(status) + ": " + body;
}

bool SyncError::is_retryable() const { return kind == Kind::network || status == 429 || status >= 500; }

}  // namespace murvello_service::sync

namespace murvello_service::sync::supabase_client {

namespace {

constexpr std::string_view kTarget = "murvello_service::sync::supabase_client";
constexpr std::size_t kBodyChars = 500;
// Enough bytes for 500 characters of any width; the rest is never read.
constexpr std::size_t kBodyBytes = 64 * 1024;

struct CurlHandle {
    CURL* curl = nullptr;
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

bool is_loopback_host(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool has_control_characters(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Throws ServiceError when the address may not be used; returns whether it
// points at loopback.
bool check_address(const std::string& url) {
    if (has_control_characters(url)) throw ServiceError("o endereço do Supabase contém caracteres de controle");
    CURLU* u = curl_url();
    if (!u) throw ServiceError("sem memória");
    std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        throw ServiceError("o endereço do Supabase não é uma URL válida");
    }
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        curl_free(scheme);
        throw ServiceError("o endereço do Supabase não é uma URL válida");
    }
    const std::string s = scheme;
    const std::string h = host;
    curl_free(scheme);
    curl_free(host);
    const bool loopback = is_loopback_host(h);
    if (s == "https") return loopback;
    if (s == "http" && loopback) return true;
    throw ServiceError("o endereço do Supabase precisa usar https (http só é aceito em loopback)");
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The first 500 characters of the body read as UTF-8 (malformed bytes
// replaced), with the client's secrets masked so the logs never carry them.
std::string error_body(std::string raw, const std::string& key, const std::string& token) {
    std::string text = config::utf8_lossy(raw);
    for (const std::string* secret : {&key, &token}) {
        if (secret->empty()) continue;
        for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
            text.replace(at, secret->size(), "[redigido]");
            at += 10;
        }
    }
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == kBodyChars) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

struct Transfer {
    std::string body;
    bool capped = false;
    bool headers_done = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::size_t room = kBodyBytes - t->body.size();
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
    if (line == "\r\n" || line == "\n") t->headers_done = true;
    return size * count;
}

}  // namespace

struct SupabaseClient::Impl {
    std::string base_url;
    std::string anon_key;
    std::string device_token;
    bool loopback = false;
    ClientOptions options;
    std::mutex mutex;  // one call at a time on the handle
    CurlHandle handle;
};

const std::string& SupabaseClient::base_url() const { return impl_->base_url; }
const std::string& SupabaseClient::anon_key() const { return impl_->anon_key; }
const std::string& SupabaseClient::device_token() const { return impl_->device_token; }

std::string user_agent() { return std::string("MurvelloService/") + murvello::kServiceVersion; }

std::optional<SupabaseClient> connect(const state::CloudSettings& settings, ClientOptions options) {
    if (!settings.complete()) return std::nullopt;
    auto impl = std::make_shared<SupabaseClient::Impl>();
    impl->base_url = *settings.supabase_url;
    while (!impl->base_url.empty() && impl->base_url.back() == '/') impl->base_url.pop_back();
    impl->anon_key = *settings.supabase_anon_key;
    impl->device_token = *settings.device_token;
    impl->options = options;
    try {
        impl->loopback = check_address(impl->base_url);
        if (has_control_characters(impl->anon_key)) {
            throw ServiceError("a chave do Supabase contém caracteres de controle");
        }
        global_init();
        impl->handle.curl = curl_easy_init();
        if (!impl->handle.curl) throw ServiceError("curl_easy_init falhou");
    } catch (const ServiceError& e) {
        logging::error(kTarget, "não foi possível construir o cliente HTTP", {{"error", logging::display(e.what())}});
        return std::nullopt;
    }
    return SupabaseClient(std::move(impl));
}

namespace {

SendResult perform(SupabaseClient::Impl& c, const std::string& url, const std::string* post_body) {
    std::lock_guard lock(c.mutex);
    CURL* curl = c.handle.curl;
    curl_easy_reset(curl);

    curl_slist* headers = nullptr;
    const std::string apikey = "apikey: " + c.anon_key;
    const std::string bearer = "Authorization: Bearer " + c.anon_key;
    headers = curl_slist_append(headers, apikey.c_str());
    headers = curl_slist_append(headers, bearer.c_str());
    if (post_body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Prefer: return=minimal");
        headers = curl_slist_append(headers, "Expect:");
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_guard(headers, curl_slist_free_all);

    Transfer t;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const std::string agent = user_agent();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, c.loopback ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(c.options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // Loopback traffic never goes through a proxy taken from the environment.
    if (c.loopback) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (post_body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Drop the options that point at this frame's buffers.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    const bool answered = rc == CURLE_OK || t.capped || (t.headers_done && status >= 200);
    if (!answered || status < 100) {
        std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        return SyncError::network(std::move(text));
    }
    if (status >= 200 && status <= 299) return std::nullopt;
    // A body whose reading failed part way is reported as empty.
    std::string body = (rc == CURLE_OK || t.capped) ? error_body(std::move(t.body), c.anon_key, c.device_token)
                                                    : std::string();
    return SyncError::http(static_cast<std::uint16_t>(status), std::move(body));
}

}  // namespace

SendResult post_rpc(const SupabaseClient& client, std::string_view procedure, const nlohmann::json& body) {
    auto& c = client.impl();
    const std::string url = c.base_url + "/rest/v1/rpc/" + std::string(procedure);
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return perform(c, url, &text);
}

SendResult probe(const SupabaseClient& client) {
    auto& c = client.impl();
    return perform(c, c.base_url + "/rest/v1/", nullptr);
}

}  // namespace murvello_service::sync::supabase_client
