/*
 * Writes events through spdlog's default logger as one line of message and fields. The helpers for
 * each level all go through log(), which does nothing when no logger is set.
 */
#pragma once

#include <spdlog/spdlog.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace murvello_service::netlog {

using Field = std::pair<const char*, std::string>;

// A service log event: the message, then " name=value" for every field.
inline void log(spdlog::level::level_enum level, const char* target, const std::string& message,
                std::initializer_list<Field> fields = {}) {
    // The raw pointer holds no share in the logger, so the default logger must not be replaced
    // while this runs.
    auto logger = spdlog::default_logger_raw();
    // Checked before the line is built, so a rejected event costs no string work here.
    if (!logger || !logger->should_log(level)) return;
    std::string line = message;
    for (const auto& [name, value] : fields) {
        line += ' ';
        line += name;
        line += '=';
        line += value;
    }
    (void)target;
    // The line is passed as an argument because braces in it would otherwise be read as format
    // placeholders.
    logger->log(level, "{}", line);
}

inline void debug(const char* target, const std::string& m, std::initializer_list<Field> f = {}) {
    log(spdlog::level::debug, target, m, f);
}
inline void info(const char* target, const std::string& m, std::initializer_list<Field> f = {}) {
    log(spdlog::level::info, target, m, f);
}
inline void warn(const char* target, const std::string& m, std::initializer_list<Field> f = {}) {
    log(spdlog::level::warn, target, m, f);
}
inline void error(const char* target, const std::string& m, std::initializer_list<Field> f = {}) {
    log(spdlog::level::err, target, m, f);
}

}  // namespace murvello_service::netlog
