#pragma once

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace murvello_service::ipc::log {

// One named field of a structured log record (Portuguese names: `error`,
// `tentativas`, `executavel`, ...).
using Field = std::pair<std::string_view, nlohmann::json>;

// Targets of this module's records.
inline constexpr std::string_view kPipeServer = "murvello_service::ipc::pipe_server";
inline constexpr std::string_view kUnlock = "murvello_service::ipc::unlock";

// Writes one structured record through the service's spdlog logger: the target,
// the message and the fields as `nome=valor`.
void write(spdlog::level::level_enum level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(spdlog::level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(spdlog::level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(spdlog::level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(spdlog::level::err, target, message, fields);
}

}  // namespace murvello_service::ipc::log
