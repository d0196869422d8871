#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/contracts/account_repository.h"
#include "core/repositories/rule_set_sync_service.h"

namespace murvello {

class AppDatabase;
class AuthService;
class LocalSettingsStore;

// The signed-in account for the settings screens. The profile comes from the
// cached profile row, or from the account's own record until that row exists;
// sign-out and deletion belong to the authentication service, after which the
// settings store re-reads what the sign-out wipe may have removed.
class SupabaseAccountRepository : public AccountRepository {
public:
    SupabaseAccountRepository(std::shared_ptr<AuthService> auth, AppDatabase& database,
                              std::shared_ptr<RuleSetSyncService> sync, std::shared_ptr<LocalSettingsStore> settings);

    Stream<std::optional<AccountProfile>> watch() override;
    QCoro::Task<> signOut() override;
    QCoro::Task<> deleteAccount(QString proof) override;

    // The profile as it stands now; fails with a type error when the account
    // record's display name is not text.
    QCoro::Task<std::optional<AccountProfile>> currentProfile();

private:
    std::shared_ptr<AuthService> auth_;
    AppDatabase& database_;
    std::shared_ptr<RuleSetSyncService> sync_;
    std::shared_ptr<LocalSettingsStore> settings_;
};

}  // namespace murvello
