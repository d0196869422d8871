/*
 * Gives the rule set key its text and hash, builds the error for a guardian's set that cannot be
 * obtained, and defines the providers. A lookup by target goes through the scope to the shared
 * repositories object, whose forTarget picks the repository.
 */
#include "core/contracts/rule_set_repository.h"

#include <QHashFunctions>

namespace murvello {

QString RuleSetTarget::toString() const {
    if (!ruleSetId) return QStringLiteral("RuleSetTarget.personal");
    const QString platform =
        devicePlatform ? QStringLiteral("RulePlatform.") + toName(*devicePlatform) : QStringLiteral("null");
    return QStringLiteral("RuleSetTarget.authored(%1, devicePlatform: %2)").arg(*ruleSetId, platform);
}

// Covers the same two fields as operator==, so equal targets hash alike.
std::size_t qHash(const RuleSetTarget& target, std::size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, target.ruleSetId.has_value());
    if (target.ruleSetId) seed = combine(seed, *target.ruleSetId);
    // The shift by one keeps android, whose value is 0, apart from no platform: android adds 1,
    // none adds 0.
    seed = combine(seed, target.devicePlatform ? static_cast<int>(*target.devicePlatform) + 1 : 0);
    return seed;
}

// The base class is built first, so the message is formatted before the id is moved into the
// member.
GuardianRuleSetUnavailable::GuardianRuleSetUnavailable(QString ruleSetId)
    : std::runtime_error(QStringLiteral("GuardianRuleSetUnavailable(%1)").arg(ruleSetId).toStdString()),
      ruleSetId_(std::move(ruleSetId)) {}

QString GuardianRuleSetUnavailable::toString() const {
    return QStringLiteral("GuardianRuleSetUnavailable(%1)").arg(ruleSetId_);
}

const state::Provider<std::shared_ptr<RuleSetRepositories>> ruleSetRepositoriesProvider{
    QStringLiteral("ruleSetRepositoriesProvider")};

const state::Family<RuleSetTarget, std::shared_ptr<RuleSetRepository>> ruleSetRepositoryProvider{
    QStringLiteral("ruleSetRepositoryProvider"),
    [](state::Scope& scope, const RuleSetTarget& target) {
        return scope.read(ruleSetRepositoriesProvider)->forTarget(target);
    }};

}  // namespace murvello
