/*
 * Sorts a caught exception into a FailureClass by rethrowing it and letting the first matching
 * handler decide, which makes the order of the handlers part of the logic.
 */
#include "core/backend/backend_errors.h"

#include <nlohmann/json.hpp>

#include <new>

namespace murvello::backend {

// The pointer must hold an exception, since rethrowing a null one is undefined.
FailureClass classifyFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError&) {
        return FailureClass::transport;
    } catch (const TimeoutError&) {
        return FailureClass::transport;
    } catch (const RestError&) {
        return FailureClass::server;
    } catch (const ReplyFormatError&) {
        return FailureClass::server;
    } catch (const AuthError&) {
        return FailureClass::auth;
    } catch (const nlohmann::json::parse_error&) {
        // Must stay ahead of the json::exception handler: parse_error derives from it and would
        // otherwise count as a programming fault.
        return FailureClass::server;
    } catch (const nlohmann::json::exception&) {
        // Reading a value as the wrong type inside the program.
        return FailureClass::programming;
    } catch (const std::logic_error&) {
        return FailureClass::programming;
    } catch (const std::bad_alloc&) {
        return FailureClass::programming;
    } catch (...) {
        return FailureClass::other;
    }
}

}  // namespace murvello::backend
