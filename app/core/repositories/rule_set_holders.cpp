/*
 * Hands QML the controller or the blocked summary of a rule set, read from the scope's providers
 * under a target built from the two strings; a platform name that does not parse gives null.
 */
#include "core/repositories/rule_set_holders.h"

#include <QQmlEngine>

#include "core/repositories/rule_set_controller.h"

namespace murvello {

namespace {

std::optional<RuleSetTarget> targetOf(const QString& ruleSetId, const QString& platform) {
    if (ruleSetId.isEmpty()) return RuleSetTarget::personal();
    try {
        return RuleSetTarget::authored(ruleSetId, parseRulePlatform(platform));
    } catch (const RuleSetFormatException&) {
        return std::nullopt;
    }
}

QObject* handOut(QObject* object) {
    // A parentless object returned from an invokable would otherwise belong to the QML engine,
    // whose garbage collector could delete what the scope's shared_ptr still owns.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

}  // namespace

RuleSetHolders::RuleSetHolders(state::Scope& scope, QObject* parent) : QObject(parent), scope_(scope) {}

QObject* RuleSetHolders::controller(const QString& ruleSetId, const QString& platform) {
    const auto target = targetOf(ruleSetId, platform);
    return target ? handOut(scope_.read(ruleSetProvider, *target).get()) : nullptr;
}

QObject* RuleSetHolders::blockedSummary(const QString& ruleSetId, const QString& platform) {
    const auto target = targetOf(ruleSetId, platform);
    return target ? handOut(scope_.read(blockedSummaryProvider, *target).get()) : nullptr;
}

}  // namespace murvello
