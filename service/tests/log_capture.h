#pragma once

// Helpers for the service-core tests: environment variables set for one
// scope, and the log lines of a scope captured as text.

#include "base/logging.h"

#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace murvello_test {

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

class ScopedEnv {
public:
    // A null value unsets the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            set_env(name, value);
        } else {
            unset_env(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            set_env(name_.c_str(), old_->c_str());
        } else {
            unset_env(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A text value as a log line writes it: in double quotes, with a backslash
// (as in a Windows path) and a double quote escaped.
inline std::string logged_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

class LogCapture {
public:
    explicit LogCapture(const char* filter = "trace")
        : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)),
          scope_(sink_, *murvello_service::logging::Filter::parse(filter)) {}

    std::string text() const {
        sink_->flush();
        return out_.str();
    }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    murvello_service::logging::ScopedTestLogging scope_;
};

}  // namespace murvello_test
