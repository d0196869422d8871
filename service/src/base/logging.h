#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace murvello_service::config {
struct ServiceConfig;
}

namespace murvello_service::logging {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

// A field value as it appears in a log line: plain text is quoted with
// escapes, numbers and booleans are written as they are, and values recorded
// for display (errors, addresses) appear as their bare text.
class Value {
public:
    Value(const char* text) : rendered_(quote(text)) {}
    Value(std::string_view text) : rendered_(quote(text)) {}
    Value(const std::string& text) : rendered_(quote(text)) {}
    Value(const std::filesystem::path& path) : rendered_(quote(path.string())) {}
    Value(bool b) : rendered_(b ? "true" : "false") {}
    template <typename N, typename = std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, bool>>>
    Value(N n) : rendered_(number(n)) {}

    static Value display(std::string_view text) {
        Value v("");
        v.rendered_ = std::string(text);
        return v;
    }

    const std::string& rendered() const { return rendered_; }

    static std::string quote(std::string_view text);

private:
    template <typename N>
    static std::string number(N n) {
        if constexpr (std::is_floating_point_v<N>) {
            return format_double(static_cast<double>(n));
        } else {
            return std::to_string(n);
        }
    }
    static std::string format_double(double d);

    std::string rendered_;
};

// Shorthand for a value recorded for display.
inline Value display(std::string_view text) { return Value::display(text); }

struct Field {
    std::string name;
    Value value;
};

using Fields = std::initializer_list<Field>;

// The field that tells apart events of one message: service.log folds
// repeated lines by message and this field's value.
inline constexpr std::string_view kKindField = "tipo";

// The level filter: comma-separated directives, each a level name for every
// event or "<target prefix>=<level>" for one module's events. The longest
// matching prefix wins; a text with any invalid directive gives nothing.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    static Filter info();

    bool enabled(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;  // empty: every event
        Level level;
    };
    std::vector<Directive> directives_;
};

// One log line without its line break: time, level, message and fields.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                        const std::vector<Field>& fields);

// Installs the process-wide logging: `service.log` in the `logs` folder of the
// data folder, or standard output in console mode. Only the first call counts.
void init_logging(const config::ServiceConfig& config, bool console);

// Records one event. Dropped when no logging is installed or the filter
// rejects it. Fields are appended in the order given.
void log(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
    log(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
    log(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
    log(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
    log(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
    log(Level::error, target, message, fields);
}

bool enabled(Level level, std::string_view target);

// Tests only: route every event to `sink` through `filter`, replacing whatever
// is installed, and put the previous state back when the scope ends.
class ScopedTestLogging {
public:
    ScopedTestLogging(std::shared_ptr<spdlog::sinks::sink> sink, Filter filter);
    ~ScopedTestLogging();
    ScopedTestLogging(const ScopedTestLogging&) = delete;
    ScopedTestLogging& operator=(const ScopedTestLogging&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace murvello_service::logging
