#pragma once

#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/contracts/account_values.h"
#include "core/state/provider.h"
#include "core/state/stream.h"

namespace murvello {

// The signed-in account, for every role's settings screen.
class AccountRepository {
public:
    virtual ~AccountRepository() = default;

    // The current profile at once, then after every change of the sign-in
    // session; none while signed out.
    virtual Stream<std::optional<AccountProfile>> watch() = 0;
    // Ends the session; the local rules keep applying.
    virtual QCoro::Task<> signOut() = 0;
    // Synchronises first (ignoring a failure), then deletes and signs out.
    // Fails with AccountDeletionRefused while supervised devices remain, with
    // an authentication failure (kDeleteProofFailedCode,
    // deleteProofFailureMessage) for a wrong proof, and (kOfflineCode,
    // offlineActionMessage("excluir a conta")) without the backend.
    virtual QCoro::Task<> deleteAccount(QString proof) = 0;
};

// Overridden by the start-up composition.
extern const state::Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider;

}  // namespace murvello
