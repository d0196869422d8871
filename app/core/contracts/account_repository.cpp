/*
 * Defines the account provider with a name and nothing else.
 */
#include "core/contracts/account_repository.h"

namespace murvello {

const state::Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider{
    QStringLiteral("accountRepositoryProvider")};

}  // namespace murvello
