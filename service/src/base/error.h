#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace murvello_service {

// The service's error: a message with a chain of context, outermost first when
// printed ("lendo ruleset.json: arquivo truncado"). Modules throw it at their
// boundary and callers add context as it travels up.
class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(const std::string& message) : std::runtime_error(message) {}

    // Returns a new error whose text is "<context>: <this error's text>".
    [[nodiscard]] ServiceError with_context(const std::string& context) const {
        return ServiceError(context + ": " + what());
    }
};

// Runs f(); on a ServiceError, rethrows it with the context prepended.
template <typename F>
decltype(auto) with_context(const std::string& context, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const ServiceError& e) {
        throw e.with_context(context);
    }
}

}  // namespace murvello_service
