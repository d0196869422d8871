/*
 * Reads a guardian's grant and turns it into a temporary allow rule. Parsing validates the
 * parameters, reduces the target to a text key and looks for a block rule or quota with the same
 * key in the parental sets; the accepted command names the first set that has one. withGrantRule
 * then builds that set's next version with the allow rule appended. Keys and stored targets use
 * the same normalisation, so the two must change together. The last function decides which
 * temporary rules outlast a replacement of their set.
 */
#include "core/kid/grant_time.h"

#include "core/rule_engine/host_names.h"

#include <QRandomGenerator>

#include <cmath>
#include <utility>

namespace murvello {

namespace {

// A JSON number may arrive as 15 or as 15.0 and both give 15; 15.5, the text "15" or a missing
// member give nothing.
std::optional<std::int64_t> wholeMinutes(const Json& params) {
    const auto found = params.find("minutes");
    if (found == params.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // The size check precedes the cast because converting a double that does not fit the
        // integer type is undefined; NaN and infinity stop at isfinite.
        if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e9)
            return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

GrantTimeResult rejected(GrantTimeRejection rejection) { return GrantTimeResult{GrantTimeRejected{rejection}}; }

}  // namespace

AckError ackErrorOf(GrantTimeRejection rejection) {
    return rejection == GrantTimeRejection::noParentalSet ? AckError::noParentalSet : AckError::invalidParams;
}

GrantTimeResult GrantTimeCommand::parse(const Json& params, const std::vector<RuleSetDocument>& assigned) {
    if (!params.is_object()) return rejected(GrantTimeRejection::invalidParams);
    // The range test covers both number forms, so 0 and 61 are refused and 1 and 60 pass.
    const auto minutes = wholeMinutes(params);
    if (!minutes || *minutes < 1 || *minutes > 60) return rejected(GrantTimeRejection::invalidParams);
    const auto targetJson = params.find("target");
    if (targetJson == params.end() || !targetJson->is_object()) return rejected(GrantTimeRejection::invalidParams);
    RuleTarget target;
    try {
        target = ruleTargetFromJson(*targetJson);
    } catch (const std::exception&) {
        return rejected(GrantTimeRejection::invalidParams);
    }

    std::vector<const RuleSetDocument*> parental;
    for (const auto& document : assigned) {
        if (document.mode == RuleSetMode::parental) parental.push_back(&document);
    }
    // Reported only after the minutes and target have been read, so a malformed command is
    // invalidParams even where no parental set is assigned.
    if (parental.empty()) return rejected(GrantTimeRejection::noParentalSet);

    const auto key = grantTargetKey(target);
    // Two empty optionals compare equal, so without this check a target that has no key would
    // match any rule that has none either.
    if (!key) return rejected(GrantTimeRejection::invalidParams);
    for (const RuleSetDocument* document : parental) {
        bool matches = false;
        for (const auto& rule : document->rules) {
            // An allow rule for the target does not count: there must be a block or a quota for
            // the grant to lift.
            if (rule.action == RuleAction::block && grantTargetKey(rule.target) == key) matches = true;
        }
        for (const auto& quota : document->quotas) {
            if (grantTargetKey(quota.target) == key) matches = true;
        }
        if (matches) return GrantTimeResult{GrantTimeAccepted{GrantTimeCommand{*minutes, target, document->rulesetId}}};
    }
    return rejected(GrantTimeRejection::invalidParams);
}

QString padrao(const QString& pattern) {
    if (pattern.startsWith(QLatin1String("*."))) return QStringLiteral("*.") + normalizeHostname(pattern.mid(2));
    return normalizeHostname(pattern);
}

// The kind prefix keeps an app, a domain and a category with the same text apart. Only Windows app
// names are normalised; identifiers of other platforms go into the key unchanged.
std::optional<QString> grantTargetKey(const RuleTarget& target) {
    if (const auto* app = std::get_if<AppTarget>(&target)) {
        const QString identifier =
            app->platform == RulePlatform::windows ? windowsExecutableName(app->identifier) : app->identifier;
        return QStringLiteral("app:") + toName(app->platform) + QLatin1Char(':') + identifier;
    }
    if (const auto* domain = std::get_if<DomainTarget>(&target)) return QStringLiteral("domain:") + padrao(domain->pattern);
    if (const auto* category = std::get_if<CategoryTarget>(&target))
        return QStringLiteral("category:") + category->category;
    return std::nullopt;
}

RuleTarget canonicalTarget(const RuleTarget& target) {
    if (const auto* app = std::get_if<AppTarget>(&target)) {
        // Starting from a copy keeps the app's remaining fields; only the identifier is rewritten.
        AppTarget out = *app;
        if (out.platform == RulePlatform::windows) out.identifier = windowsExecutableName(out.identifier);
        return out;
    }
    if (const auto* domain = std::get_if<DomainTarget>(&target)) return DomainTarget{padrao(domain->pattern)};
    return target;
}

RuleSetDocument withGrantRule(const RuleSetDocument& document, const GrantTimeCommand& command, QString ruleId,
                              const QDateTime& now) {
    Rule grant;
    grant.id = std::move(ruleId);
    grant.action = RuleAction::allow;
    grant.priority = 100;
    // Stored in the form the service matches, or it refuses the document.
    grant.target = canonicalTarget(command.target);
    // Minutes become seconds: a grant of 15 ends 900 seconds after now.
    grant.expiresAt = now.addSecs(command.minutes * 60);
    // This source is not "credit", so preservaRegraLocal keeps the rule only if the caller's
    // ruleId begins with "grant-".
    grant.source = QStringLiteral("guardian");
    std::vector<Rule> rules = document.rules;
    rules.push_back(grant);
    RuleSetParts parts;
    parts.rules = std::move(rules);
    return document.nextVersion(now, std::move(parts));
}

QString randomId() {
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    auto* generator = QRandomGenerator::system();
    QString id;
    while (id.size() < 12) {
        const auto byte = generator->bounded(256u);
        // 252 is 7 times 36, so bytes 0 to 251 hit each character equally often. Bytes 252 to 255
        // would favour "a" to "d" and are drawn again.
        if (byte >= 252) continue;
        id.append(alphabet.at(static_cast<int>(byte % 36)));
    }
    return id;
}

bool preservaRegraLocal(const Rule& rule, const std::optional<QDateTime>& now) {
    const QDateTime at = now ? now->toUTC() : QDateTime::currentDateTimeUtc();
    // A rule without an expiry is not temporary and is not kept; one that expires exactly at the
    // given instant is already over.
    if (!rule.expiresAt || !(*rule.expiresAt > at)) return false;
    return rule.source == QStringLiteral("credit") || rule.id.startsWith(QLatin1String("grant-"));
}

}  // namespace murvello
