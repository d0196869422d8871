/*
 * Formats log events as single text lines and sends them to the log file or to an spdlog sink. The
 * filter and the destination live together in one immutable Installed object behind a shared
 * pointer. An event takes a copy of that pointer, is tested against the filter, becomes text in
 * format_line, and goes to whichever destination is set. Until something is installed, events are
 * dropped.
 */
#include "base/logging.h"
#include "platform/zones.h"

#include "base/config.h"
#include "base/log_file.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace murvello_service::logging {

namespace fs = std::filesystem;

std::string Value::quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Seventeen significant digits are enough to read back the same double, at the price of output
// such as 0.10000000000000001 for 0.1.
std::string Value::format_double(double d) {
    std::ostringstream s;
    s.precision(17);
    s << d;
    return s.str();
}

namespace {

// Case does not matter, but the text must already be trimmed; an unknown word gives nothing rather
// than a default.
std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "off") return Level::off;
    if (lower == "error") return Level::error;
    if (lower == "warn") return Level::warn;
    if (lower == "info") return Level::info;
    if (lower == "debug") return Level::debug;
    if (lower == "trace") return Level::trace;
    return std::nullopt;
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (const char c : t) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == ':' || c == '-')) return false;
    }
    return true;
}

// Every name is padded to five characters so that the messages line up.
const char* level_column(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return " INFO";
        case Level::warn: return " WARN";
        case Level::error: return "ERROR";
        case Level::off: break;
    }
    return "  OFF";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
        case Level::off: break;
    }
    return spdlog::level::off;
}

// Exactly one of logger and file is set, and log() tests file first. The object is not changed
// once stored; a new setup replaces it whole.
struct Installed {
    Filter filter;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<LogFile> file;  // service.log, when the events go there
};

// Where both are needed, this one is taken first and g_slot_mutex inside it, through current() and
// store(). Logging itself takes only the second, so it does not wait for an installer that is
// opening files.
std::mutex g_install_mutex;  // serialises installers
std::mutex g_slot_mutex;     // guards only the copy of the pointer
std::shared_ptr<const Installed> g_installed;

// The returned copy keeps the filter and the destination alive for the caller even if another
// setup is stored meanwhile.
std::shared_ptr<const Installed> current() {
    std::lock_guard lock(g_slot_mutex);
    return g_installed;
}

void store(std::shared_ptr<const Installed> value) {
    std::lock_guard lock(g_slot_mutex);
    g_installed = std::move(value);
}

std::shared_ptr<spdlog::logger> make_logger(std::shared_ptr<spdlog::sinks::sink> sink) {
    // The line is fully built by format_line; spdlog only carries it to the sink.
    // Lines end with a line feed alone, on Windows too.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
    auto logger = std::make_shared<spdlog::logger>("murvello_service", std::move(sink));
    // The logger lets everything through because Filter has already decided, and flushing at trace
    // level pushes out each line at once.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

}  // namespace

// Splits comma-separated directives, each a bare level or target=level. "warn,net=debug" yields
// warn for the empty target and debug for "net". Blank segments are skipped, but one malformed
// segment rejects the whole text.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    std::size_t start = 0;
    // The last segment sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view segment = trim_ascii(text.substr(start, comma - start));
        start = comma + 1;
        if (segment.empty()) continue;
        const std::size_t eq = segment.find('=');
        if (eq == std::string_view::npos) {
            auto level = parse_level(segment);
            if (!level) return std::nullopt;
            f.directives_.push_back({"", *level});
        } else {
            const std::string_view target = trim_ascii(segment.substr(0, eq));
            auto level = parse_level(trim_ascii(segment.substr(eq + 1)));
            if (!level || !valid_target(target)) return std::nullopt;
            f.directives_.push_back({std::string(target), *level});
        }
    }
    // An empty text filters like the default.
    if (f.directives_.empty()) return info();
    return f;
}

Filter Filter::info() {
    Filter f;
    f.directives_.push_back({"", Level::info});
    return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
    if (level == Level::off) return false;
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // Plain prefix match: a directive for "net" also covers "network". An empty target matches
        // everything.
        if (!d.target.empty() && target.substr(0, d.target.size()) != d.target) continue;
        // The more specific prefix wins; among equals the later directive.
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    // With directives for named targets only, other targets stay silent.
    if (!best) return false;
    // Relies on the numeric values of Level rising with severity.
    return static_cast<int>(level) >= static_cast<int>(best->level);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                        const std::vector<Field>& fields) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
    auto secs = duration_cast<seconds>(since_epoch);
    auto micros = since_epoch - secs;
    // The cast to seconds rounds toward zero, so instants before 1970 need a borrow: -0.5 s gives
    // 0 and -500000, corrected to -1 and 500000.
    if (micros.count() < 0) {
        secs -= seconds(1);
        micros += seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    const std::tm tm = system::utc_calendar(t);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros.count()));
    std::string line = stamp;
    line += ' ';
    line += level_column(level);
    line += ' ';
    // The message goes in as it is; only field values are rendered.
    line += message;
    for (const auto& f : fields) {
        line += ' ';
        line += f.name;
        line += '=';
        line += f.value.rendered();
    }
    return line;
}

void init_logging(const config::ServiceConfig& config, bool console) {
    std::lock_guard lock(g_install_mutex);
    // The first installation wins. Holding the install mutex from this check to the store keeps
    // two callers from both installing.
    if (current()) return;

    auto filter = Filter::parse(config.log_level).value_or(Filter::info());
    std::shared_ptr<spdlog::sinks::sink> sink;
    if (console) {
        sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    } else {
        const fs::path logs = config.data_dir / "logs";
        std::error_code ec;
        // The error is not examined here: if the folder is unusable, opening the file below fails
        // and that is reported.
        fs::create_directories(logs, ec);
        const fs::path path = logs / "service.log";
        try {
            // Built before the filter is moved from, so if this throws the filter is still intact
            // for the console fallback.
            auto file = std::make_shared<LogFile>(path);
            store(std::make_shared<Installed>(Installed{std::move(filter), nullptr, std::move(file)}));
            return;
        } catch (const std::system_error& e) {
            const int err = e.code().value();
            std::cerr << "não foi possível abrir " << path.string() << ": " << std::system_category().message(err)
                      << " (os error " << err << ")\n";
            sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        }
    }
    auto installed = std::make_shared<Installed>(Installed{std::move(filter), make_logger(std::move(sink)), nullptr});
    store(std::move(installed));
}

// Applies the same test as log(), and is false while nothing is installed.
bool enabled(Level level, std::string_view target) {
    auto inst = current();
    return inst && inst->filter.enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message, Fields fields) {
    auto inst = current();
    if (!inst || !inst->filter.enabled(level, target)) return;
    const std::string line =
        format_line(std::chrono::system_clock::now(), level, message, std::vector<Field>(fields));
    if (inst->file) {
        std::string_view kind;
        for (const auto& field : fields) {
            // If several fields carry this name, the last one decides the kind.
            if (field.name == kKindField) kind = field.value.rendered();
        }
        inst->file->write(level, message, line, kind);
        return;
    }
    // Passed as a ready string, not as a format, so braces in the line are not read as
    // placeholders.
    inst->logger->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
}

struct ScopedTestLogging::Saved {
    std::shared_ptr<const Installed> previous;
};

// Unlike init_logging, replaces whatever is installed. Nested instances must end in reverse order
// for each to put back the right setup.
ScopedTestLogging::ScopedTestLogging(std::shared_ptr<spdlog::sinks::sink> sink, Filter filter)
    : saved_(std::make_unique<Saved>()) {
    std::lock_guard lock(g_install_mutex);
    saved_->previous = current();
    auto installed = std::make_shared<Installed>(Installed{std::move(filter), make_logger(std::move(sink)), nullptr});
    store(std::move(installed));
}

ScopedTestLogging::~ScopedTestLogging() {
    std::lock_guard lock(g_install_mutex);
    // The saved pointer may be null, which returns logging to its uninstalled state.
    store(saved_->previous);
}

}  // namespace murvello_service::logging
