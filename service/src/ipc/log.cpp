/*
 * Turns the IPC module's log calls, whose fields are JSON values, into records of the service's
 * own logging layer. A call first maps the spdlog level and stops if that level is off for the
 * target; otherwise each field is converted by its JSON type and passed on with the message.
 */
#include "ipc/log.h"

#include "base/logging.h"

#include <vector>

namespace murvello_service::ipc::log {

namespace {

// Levels without a case of their own, such as err and critical, are recorded as error.
logging::Level level_of(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return logging::Level::trace;
        case spdlog::level::debug: return logging::Level::debug;
        case spdlog::level::info: return logging::Level::info;
        case spdlog::level::warn: return logging::Level::warn;
        default: return logging::Level::error;
    }
}

logging::Value value_of(std::string_view name, const nlohmann::json& v) {
    if (v.is_string()) {
        // Errors are recorded for display, as every module of the service does.
        if (name == "error") return logging::display(v.get_ref<const std::string&>());
        return logging::Value(v.get_ref<const std::string&>());
    }
    if (v.is_boolean()) return logging::Value(v.get<bool>());
    // nlohmann's is_number_integer is also true for unsigned values, so this test must come first
    // to keep large counts from being read as signed.
    if (v.is_number_unsigned()) return logging::Value(v.get<std::uint64_t>());
    if (v.is_number_integer()) return logging::Value(v.get<std::int64_t>());
    if (v.is_number_float()) return logging::Value(v.get<double>());
    // Null, arrays and objects are logged as compact JSON text. The replace handler keeps invalid
    // UTF-8 from throwing inside a log call.
    return logging::display(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

void write(spdlog::level::level_enum level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    const auto lvl = level_of(level);
    // Checked before the conversion so that disabled records cost no copies.
    if (!logging::enabled(lvl, target)) return;
    switch (fields.size()) {
        case 0: logging::log(lvl, target, message); return;
        default: break;
    }
    // logging::log takes an initializer list; build it from up to three fields.
    std::vector<logging::Field> converted;
    for (const auto& [name, value] : fields) converted.push_back({std::string(name), value_of(name, value)});
    if (converted.size() == 1) {
        logging::log(lvl, target, message, {converted[0]});
    } else if (converted.size() == 2) {
        logging::log(lvl, target, message, {converted[0], converted[1]});
    } else {
        logging::log(lvl, target, message, {converted[0], converted[1], converted[2]});
    }
}

}  // namespace murvello_service::ipc::log
