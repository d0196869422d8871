/*
 * Turns a caught failure into the one exception type the supervision callers handle, by rethrowing
 * it to inspect its type and asking classifyFailure about whatever is left.
 */
#include "core/remote/remote_access.h"

#include "core/backend/backend_errors.h"

namespace murvello::remote {

void rethrowAsUnavailable(std::exception_ptr failure) {
    using Reason = SupervisionUnavailableReason;
    try {
        std::rethrow_exception(failure);
    } catch (const SupervisionUnavailable&) {
        throw;
    } catch (...) {
    }
    switch (backend::classifyFailure(failure)) {
        case backend::FailureClass::server: {
            // Filled only from a RestError with a non-empty code; another failure classed as
            // server leaves it empty. The throw below stays outside the inner try, whose catch-all
            // would swallow it.
            std::optional<QString> code;
            try {
                std::rethrow_exception(failure);
            } catch (const backend::RestError& error) {
                if (!error.code().isEmpty()) code = error.code();
            } catch (...) {
            }
            throw SupervisionUnavailable(Reason::serverError, code, failure);
        }
        case backend::FailureClass::auth:
            throw SupervisionUnavailable(Reason::signedOut, std::nullopt, failure);
        case backend::FailureClass::programming:
            std::rethrow_exception(failure);
        case backend::FailureClass::transport:
        case backend::FailureClass::other:
            break;
    }
    throw SupervisionUnavailable(Reason::offline, std::nullopt, failure);
}

}  // namespace murvello::remote
