/*
 * Checks a stored credential, makes a client from it and turns the outcome of one HTTP request
 * into either nothing or a SyncError. connect comes first: it normalises and checks the address,
 * and records in the shared Impl whether plain http may be used. post_rpc and probe then build a
 * URL from that base and hand it to perform, which holds the Impl's mutex for the request. Failed
 * answers pass through error_body before they become an error, and is_retryable later tells the
 * callers whether to keep the item.
 */
#include "sync/supabase_client.h"

#include "base/config.h"
#include "base/logging.h"
#include "version.h"

#include "platform/http_transport.h"
#include "platform/net.h"

#include <mutex>

namespace murvello_service::sync {

std::string SyncError::text() const {
    if (kind == Kind::network) return "falha de rede ao falar com o Supabase: " + network_error;
    return "Supabase respondeu " + std::to_string(status) + ": " + body;
}

// Decides between keeping and losing a report: drain_spool stops at a retryable failure and keeps
// the rest, but drops an item whose failure is not. So 503 keeps it, while 400 or 404 does not.
bool SyncError::is_retryable() const { return kind == Kind::network || status == 429 || status >= 500; }

}  // namespace murvello_service::sync

namespace murvello_service::sync::supabase_client {

namespace {

constexpr std::string_view kTarget = "murvello_service::sync::supabase_client";
constexpr std::size_t kBodyChars = 500;
// Enough bytes for 500 characters of any width; the rest is never read.
constexpr std::size_t kBodyBytes = 64 * 1024;

bool is_loopback_host(std::string host) {
    // A URL writes an IPv6 host in brackets, which inet_pton does not accept: "[::1]" becomes
    // "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool has_control_characters(std::string_view s) {
    // Read as unsigned, so UTF-8 bytes from 0x80 up are not negative and do not pass for control
    // characters.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Throws ServiceError when the address may not be used; returns whether it
// points at loopback.
bool check_address(const std::string& url) {
    if (has_control_characters(url)) throw ServiceError("o endereço do Supabase contém caracteres de controle");
    const auto parts = http::split_url(url);
    if (!parts) throw ServiceError("o endereço do Supabase não é uma URL válida");
    const std::string& s = parts->scheme;
    const std::string& h = parts->host;
    const bool loopback = is_loopback_host(h);
    if (s == "https") return loopback;
    if (s == "http" && loopback) return true;
    throw ServiceError("o endereço do Supabase precisa usar https (http só é aceito em loopback)");
}

// The first 500 characters of the body read as UTF-8 (malformed bytes
// replaced), with the client's secrets masked so the logs never carry them.
std::string error_body(std::string raw, const std::string& key, const std::string& token) {
    // Masking runs before the cut to 500 characters; the other way round, a secret lying across
    // the cut would leave its first part in the text.
    std::string text = config::utf8_lossy(raw);
    for (const std::string* secret : {&key, &token}) {
        if (secret->empty()) continue;
        for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
            text.replace(at, secret->size(), "[redigido]");
            // Steps over the 10 bytes of the mask, so a secret that also occurs inside the mask
            // cannot be replaced there again without end.
            at += 10;
        }
    }
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls on the first byte of
        // character 501: after 500 two-byte characters the text is resized to 1000 bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == kBodyChars) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

}  // namespace

struct SupabaseClient::Impl {
    std::string base_url;
    std::string anon_key;
    std::string device_token;
    bool loopback = false;
    ClientOptions options;
    // Copies of a SupabaseClient share this Impl, so they also wait for one another here.
    std::mutex mutex;  // one call at a time on the handle
    http::Transport transport;
};

const std::string& SupabaseClient::base_url() const { return impl_->base_url; }
const std::string& SupabaseClient::anon_key() const { return impl_->anon_key; }
const std::string& SupabaseClient::device_token() const { return impl_->device_token; }

std::string user_agent() { return std::string("MurvelloService/") + murvello::kServiceVersion; }

std::optional<SupabaseClient> connect(const state::CloudSettings& settings, ClientOptions options) {
    // The optionals below are dereferenced without a check of their own and rely on this one.
    if (!settings.complete()) return std::nullopt;
    auto impl = std::make_shared<SupabaseClient::Impl>();
    impl->base_url = *settings.supabase_url;
    while (!impl->base_url.empty() && impl->base_url.back() == '/') impl->base_url.pop_back();
    impl->anon_key = *settings.supabase_anon_key;
    impl->device_token = *settings.device_token;
    impl->options = options;
    try {
        impl->loopback = check_address(impl->base_url);
        // The key goes into two header lines in perform, where a line break would end the header
        // early.
        if (has_control_characters(impl->anon_key)) {
            throw ServiceError("a chave do Supabase contém caracteres de controle");
        }
    } catch (const ServiceError& e) {
        logging::error(kTarget, "não foi possível construir o cliente HTTP", {{"error", logging::display(e.what())}});
        return std::nullopt;
    }
    return SupabaseClient(std::move(impl));
}

namespace {

SendResult perform(SupabaseClient::Impl& c, const std::string& url, const std::string* post_body) {
    std::lock_guard lock(c.mutex);
    http::Request request;
    request.url = url;
    request.headers = {"apikey: " + c.anon_key, "Authorization: Bearer " + c.anon_key};
    if (post_body) {
        request.headers.push_back("Content-Type: application/json");
        request.headers.push_back("Prefer: return=minimal");
    }
    request.post_body = post_body;
    request.allow_plain_http = c.loopback;
    request.timeout = c.options.timeout;
    request.user_agent = user_agent();
    request.body_limit = kBodyBytes;
    auto answer = c.transport.perform(request);
    const long status = answer.status;
    // No answer, or a status below 100, counts as a network failure and is therefore retryable.
    if (!answer.answered || status < 100) return SyncError::network(std::move(answer.error));
    // Anything outside 200 to 299 is a failure, a 3xx included, and that one is not retryable.
    if (status >= 200 && status <= 299) return std::nullopt;
    // A body whose reading failed part way is reported as empty.
    std::string body =
        answer.body_complete ? error_body(std::move(answer.body), c.anon_key, c.device_token) : std::string();
    return SyncError::http(static_cast<std::uint16_t>(status), std::move(body));
}

}  // namespace

SendResult post_rpc(const SupabaseClient& client, std::string_view procedure, const nlohmann::json& body) {
    auto& c = client.impl();
    const std::string url = c.base_url + "/rest/v1/rpc/" + std::string(procedure);
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The request holds only a pointer to text, which lives until perform returns.
    return perform(c, url, &text);
}

SendResult probe(const SupabaseClient& client) {
    auto& c = client.impl();
    return perform(c, c.base_url + "/rest/v1/", nullptr);
}

}  // namespace murvello_service::sync::supabase_client
