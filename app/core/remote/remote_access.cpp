#include "core/remote/remote_access.h"

#include <nlohmann/json.hpp>

#include <new>

#include "core/backend/backend_errors.h"

namespace murvello::remote {

void rethrowAsUnavailable(std::exception_ptr failure) {
    using Reason = SupervisionUnavailableReason;
    try {
        std::rethrow_exception(failure);
    } catch (const SupervisionUnavailable&) {
        throw;
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const backend::RestError& error) {
        std::optional<QString> code;
        if (!error.code().isEmpty()) code = error.code();
        throw SupervisionUnavailable(Reason::serverError, code, failure);
    } catch (const backend::AuthError&) {
        throw SupervisionUnavailable(Reason::signedOut, std::nullopt, failure);
    } catch (const ReplyFormatError&) {
        throw SupervisionUnavailable(Reason::serverError, std::nullopt, failure);
    } catch (const nlohmann::json::parse_error&) {
        throw SupervisionUnavailable(Reason::serverError, std::nullopt, failure);
    } catch (const nlohmann::json::exception&) {
        // Any other JSON failure comes from reading a value as the wrong type
        // inside the program.
        throw;
    } catch (const std::exception&) {
        throw SupervisionUnavailable(Reason::offline, std::nullopt, failure);
    }
}

}  // namespace murvello::remote
