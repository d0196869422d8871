/*
 * Defines the provider through which callers obtain the family repository.
 */
#include "core/contracts/family_repository.h"

namespace murvello {

const state::Provider<std::shared_ptr<FamilyRepository>> familyRepositoryProvider{
    QStringLiteral("familyRepositoryProvider")};

}  // namespace murvello
