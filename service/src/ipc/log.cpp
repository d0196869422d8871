#include "ipc/log.h"

namespace murvello_service::ipc::log {

void write(spdlog::level::level_enum level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    auto* logger = spdlog::default_logger_raw();
    if (!logger || !logger->should_log(level)) return;
    std::string line;
    line.append(target).append(": ").append(message);
    for (const auto& [name, value] : fields) {
        line.append(" ").append(name).append("=");
        line.append(value.is_string() ? value.get<std::string>()
                                      : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    logger->log(level, "{}", line);
}

}  // namespace murvello_service::ipc::log
