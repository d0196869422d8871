/*
 * Defines the provider through which callers obtain the supervision repository.
 */
#include "core/contracts/supervision_repository.h"

namespace murvello {

const state::Provider<std::shared_ptr<SupervisionRepository>> supervisionRepositoryProvider{
    QStringLiteral("supervisionRepositoryProvider")};

}  // namespace murvello
