/*
 * Client side of the service's pipe protocol, with one JSON object per line in each direction.
 * Connecting opens the pipe and sends a hello before the client is handed out. Each request
 * carries a fresh id, and lines are then read until the answer with that id arrives. Bytes
 * received beyond one line stay in a buffer that later requests share, so requests on one client
 * must run one after another. Failures reach the caller as PipeClientError, whose kind tells
 * connection, I/O, decoding, refusal and closing apart.
 */
#include "ipc/pipe_client.h"

#include "json/tree.h"
#include "ipc/text.h"

namespace murvello_service::ipc::pipe_client {

using nlohmann::json;

PipeClientError PipeClientError::connect(std::string cause) {
    PipeClientError e(Kind::Connect, "não foi possível falar com o serviço pelo pipe " + std::string(platform::kPipeName) +
                                         ": " + cause + ". O serviço Murvello está rodando?");
    return e;
}

PipeClientError PipeClientError::io(std::string cause) {
    PipeClientError e(Kind::Io, "falha de E/S no pipe: " + cause);
    // Moved after the message is built, since the message also uses the text.
    e.cause_ = std::move(cause);
    return e;
}

PipeClientError PipeClientError::decode(std::string cause) {
    PipeClientError e(Kind::Decode, "resposta do serviço não é JSON válido: " + cause);
    e.cause_ = std::move(cause);
    return e;
}

PipeClientError PipeClientError::refused(std::string codigo, std::string mensagem) {
    PipeClientError e(Kind::Refused, "o serviço recusou a requisição (" + codigo + "): " + mensagem);
    e.codigo_ = std::move(codigo);
    e.mensagem_ = std::move(mensagem);
    return e;
}

PipeClientError PipeClientError::closed() { return PipeClientError(Kind::Closed, "o serviço fechou a conexão sem responder"); }

PipeClient::PipeClient(std::unique_ptr<platform::PipeConnection> connection) : connection_(std::move(connection)) {}
PipeClient::PipeClient(PipeClient&&) noexcept = default;
PipeClient& PipeClient::operator=(PipeClient&&) noexcept = default;
PipeClient::~PipeClient() = default;

// Compact output escapes line breaks inside strings, so the final "\n" is the sole one and marks
// the end of the request. dump throws on invalid UTF-8.
std::string request_line(std::string_view id, std::string_view type, const json& payload) {
    json request = json::object();
    request["id"] = id;
    request["payload"] = payload;
    request["type"] = type;
    request["v"] = 1;
    return request.dump() + "\n";  // nlohmann keeps keys sorted: id, payload, type, v
}

// Returns one line with its "\n". If a read delivers "a\nb", the call returns "a\n" and "b" waits
// in buffer_ for the next call.
std::string PipeClient::read_line() {
    char chunk[8192];
    while (true) {
        const auto lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf + 1);
            buffer_.erase(0, lf + 1);
            return line;
        }
        std::size_t got = 0;
        try {
            got = connection_->read(chunk, sizeof chunk);
        } catch (const std::exception& e) {
            throw PipeClientError::io(e.what());
        }
        if (got == 0) {
            // At the end of the stream the unfinished rest is returned once. After that the result
            // is empty, which a real line cannot be, so request takes it as closed.
            std::string rest;
            rest.swap(buffer_);
            return rest;
        }
        buffer_.append(chunk, got);
    }
}

// Blocks until the matching answer arrives or an error is thrown. Returns the payload, or an empty
// object when the answer has none.
json PipeClient::request(std::string_view type, const json& payload) {
    const std::string id = text::random_uuid_v4();
    std::string line;
    try {
        line = request_line(id, type, payload);
    } catch (const std::exception& e) {
        throw PipeClientError::decode(e.what());
    }
    try {
        connection_->write_all(line);
    } catch (const std::exception& e) {
        throw PipeClientError::io(e.what());
    }
    while (true) {
        const std::string raw = read_line();
        if (raw.empty()) throw PipeClientError::closed();
        if (!text::is_valid_utf8(raw)) throw PipeClientError::io("a linha recebida não é UTF-8 válido");
        const auto parsed = json_tree::parse(text::trim_unicode(raw));
        if (!parsed.ok) throw PipeClientError::decode(parsed.error);
        const json& v = parsed.value;
        if (!v.is_object()) continue;
        // Events can arrive between a request and its answer, and they are dropped here.
        if (auto t = v.find("type"); t != v.end() && t->is_string() && t->get<std::string>() == "event") continue;
        auto rid = v.find("id");
        // An answer with another id belongs to a different request and must not be taken for this
        // one.
        if (rid == v.end() || !rid->is_string() || rid->get<std::string>() != id) continue;
        // Success needs a boolean true; a missing ok or one of another type is handled as a
        // refusal.
        if (auto ok = v.find("ok"); ok != v.end() && ok->is_boolean() && ok->get<bool>()) {
            auto p = v.find("payload");
            return p == v.end() ? json::object() : *p;
        }
        // These stand in for fields that are missing or not strings, so a malformed error still
        // gives a usable refusal.
        std::string codigo = "internal", mensagem = "sem detalhes";
        if (auto err = v.find("error"); err != v.end() && err->is_object()) {
            if (auto c = err->find("code"); c != err->end() && c->is_string()) codigo = c->get<std::string>();
            if (auto m = err->find("message"); m != err->end() && m->is_string()) mensagem = m->get<std::string>();
        }
        throw PipeClientError::refused(std::move(codigo), std::move(mensagem));
    }
}

PipeClient connect(const std::filesystem::path& pipe_path) {
    std::unique_ptr<platform::PipeConnection> connection;
    try {
        connection = platform::connect_pipe(pipe_path);
    } catch (const std::exception& e) {
        throw PipeClientError::connect(e.what());
    }
    PipeClient client(std::move(connection));
    // The answer is not used, but a refused hello throws here, so the caller does not get a client
    // that failed its greeting.
    client.request("hello", json{{"client_name", kClientName}, {"client_version", kClientVersion}, {"protocol_version", 1}});
    return client;
}

void print_status(std::ostream& out, const std::filesystem::path& pipe_path) {
    PipeClient client = connect(pipe_path);
    const json state = client.request("get_state", json::object());
    // The replace handler writes a substitute character for invalid UTF-8 instead of throwing
    // halfway through the output.
    out << state.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

}  // namespace murvello_service::ipc::pipe_client
