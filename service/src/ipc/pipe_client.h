#pragma once

#include "platform/named_pipe.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace murvello_service::ipc::pipe_client {

// The failure of the command line's pipe client, with the text the user sees.
class PipeClientError : public std::exception {
public:
    enum class Kind { Connect, Io, Decode, Refused, Closed };

    static PipeClientError connect(std::string cause);
    static PipeClientError io(std::string cause);
    static PipeClientError decode(std::string cause);
    static PipeClientError refused(std::string codigo, std::string mensagem);
    static PipeClientError closed();

    Kind kind() const { return kind_; }
    const std::string& codigo() const { return codigo_; }
    const std::string& mensagem() const { return mensagem_; }
    // The underlying cause (Io and Decode), empty otherwise.
    const std::string& cause() const { return cause_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    PipeClientError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::string codigo_;
    std::string mensagem_;
    std::string cause_;
};

inline constexpr std::string_view kClientName = "murvello-service-cli";
inline constexpr std::string_view kClientVersion = "0.2.1";

// A connected client: strictly one request at a time.
class PipeClient {
public:
    explicit PipeClient(std::unique_ptr<platform::PipeConnection> connection);
    PipeClient(PipeClient&&) noexcept;
    PipeClient& operator=(PipeClient&&) noexcept;
    ~PipeClient();

    // Writes one request line and reads until its reply; the reply's payload.
    nlohmann::json request(std::string_view type, const nlohmann::json& payload);

private:
    std::string read_line();  // one line with its line feed; empty at end of stream

    std::unique_ptr<platform::PipeConnection> connection_;
    std::string buffer_;
};

// Opens the pipe (no wait when it is busy or absent) and completes "hello".
PipeClient connect(const std::filesystem::path& pipe_path = platform::pipe_path());

// The request line this client writes: keys in ascending byte order.
std::string request_line(std::string_view id, std::string_view type, const nlohmann::json& payload);

// The `status` subcommand's work: the running service's state document, indented
// by two spaces. Throws PipeClientError.
void print_status(std::ostream& out, const std::filesystem::path& pipe_path = platform::pipe_path());

}  // namespace murvello_service::ipc::pipe_client
