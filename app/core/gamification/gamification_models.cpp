/*
 * Picks the economy a device runs, reads running credits out of a rule set document, and derives
 * the ids of lots and events. Coverage is answered from the same list of running credits that
 * activeCreditsIn returns, and targets are compared and hashed by one JSON form. The current time
 * comes in as an argument, so apart from randomId a result depends only on what is passed in.
 */
#include "core/gamification/gamification_models.h"

#include <QHashFunctions>

#include <algorithm>
#include <functional>

namespace murvello {

// A kid device ignores appliedMode and every other role ignores kidPaired. An absent appliedMode
// is unequal to personal and so gives off.
EconomyMode economyModeFor(DeviceRole role, std::optional<RuleSetMode> appliedMode, bool kidPaired) {
    if (role == DeviceRole::kid) return kidPaired ? EconomyMode::kid : EconomyMode::off;
    return appliedMode == RuleSetMode::personal ? EconomyMode::personal : EconomyMode::off;
}

bool sameTarget(const RuleTarget& a, const RuleTarget& b) {
    return ruleTargetToJson(a) == ruleTargetToJson(b);
}

bool operator==(const ActiveCredit& a, const ActiveCredit& b) {
    return a.ruleId == b.ruleId && a.expiresAt == b.expiresAt && sameTarget(a.target, b.target);
}

size_t qHash(const ActiveCredit& credit, size_t seed) {
    // Hashes the same JSON form that sameTarget compares, so equal credits get equal hashes;
    // change both together.
    const size_t targetHash = std::hash<Json>{}(ruleTargetToJson(credit.target));
    return qHashMulti(seed, credit.ruleId, credit.expiresAt, targetHash);
}

std::vector<ActiveCredit> activeCreditsIn(const RuleSetDocument* document, const QDateTime& now) {
    std::vector<ActiveCredit> credits;
    if (document == nullptr) return credits;
    for (const auto& rule : document->rules) {
        if (rule.source != QStringLiteral("credit") || !rule.expiresAt) continue;
        // A credit whose expiry equals `now` is already over.
        if (!(*rule.expiresAt > now)) continue;
        credits.push_back(ActiveCredit{rule.id, rule.target, *rule.expiresAt});
    }
    // Stable, so credits with the same expiry keep their document order.
    std::stable_sort(credits.begin(), credits.end(),
                     [](const ActiveCredit& a, const ActiveCredit& b) { return a.expiresAt < b.expiresAt; });
    return credits;
}

bool isCoveredByActiveCredit(const RuleSetDocument* document, const RuleTarget& target, const QDateTime& now) {
    const auto credits = activeCreditsIn(document, now);
    return std::any_of(credits.begin(), credits.end(),
                       [&](const ActiveCredit& credit) { return sameTarget(credit.target, target); });
}

std::optional<QString> taskNameFromDetail(const QString& detailJson) {
    // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
    const auto decoded = Json::parse(detailJson.toStdString(), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_object()) return std::nullopt;
    const auto found = decoded.find("task_name");
    if (found == decoded.end() || !found->is_string()) return std::nullopt;
    const QString name = QString::fromStdString(found->get<std::string>());
    if (name.trimmed().isEmpty()) return std::nullopt;
    return name;
}

namespace folego_ids {

QUuid appNamespace() {
    static const QUuid ns(QStringLiteral("2f6a9c1e-2b1a-4b7b-9b76-6f6f5b0a9b3f"));
    return ns;
}

QString nameBased(const QString& name) {
    return QUuid::createUuidV5(appNamespace(), name).toString(QUuid::WithoutBraces).toLower();
}

// Day 2024-05-01 and task t1 give "quest_lot|2024-05-01|t1", the same id on every call. The prefix
// keeps it apart from the event id of that day and task.
QString questLotId(const QString& day, const QString& taskId) {
    return nameBased(QStringLiteral("quest_lot|") + day + QLatin1Char('|') + taskId);
}

QString questEventId(const QString& day, const QString& taskId) {
    return nameBased(QStringLiteral("quest_event|") + day + QLatin1Char('|') + taskId);
}

QString focusLotId(const QString& sessionId) {
    return nameBased(QStringLiteral("focus_lot|") + sessionId);
}

QString randomId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

}  // namespace folego_ids

}  // namespace murvello
