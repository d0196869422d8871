#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "core/contracts/account_values.h"

namespace murvello {

// The signed-in account, for every role's settings screen.
class AccountRepository {
public:
    virtual ~AccountRepository() = default;

    // The current profile at once, then after every change of the sign-in
    // session; none while signed out.
    virtual QCoro::AsyncGenerator<std::optional<AccountProfile>> watch() = 0;
    // Ends the session; the local rules keep applying.
    virtual QCoro::Task<> signOut() = 0;
    // Synchronises first (ignoring a failure), then deletes and signs out.
    // Fails with AccountDeletionRefused while supervised devices remain, with
    // an authentication failure (kDeleteProofFailedCode,
    // deleteProofFailureMessage) for a wrong proof, and (kOfflineCode,
    // offlineActionMessage("excluir a conta")) without the backend.
    virtual QCoro::Task<> deleteAccount(QString proof) = 0;
};

}  // namespace murvello
