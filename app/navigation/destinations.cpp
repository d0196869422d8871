/*
 * Builds the ordered tab list of each shell from the text catalogue, converts shells to and from
 * their names, and turns the enforcement status and blocked total into the rail's status block.
 * The list builders and the status function work from their arguments alone. The holder adds the
 * live side: it reads its sources and the current catalogue on every view() call and passes their
 * change signals on as one, so it has no cached text to keep in step.
 */
#include "navigation/destinations.h"

#include "core/repositories/rule_set_controller.h"
#include "core/holders/enforcement_holders.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

// The key is kept as a bare pointer beside the translated label, so it must outlive the
// destination; the string literals passed in below do.
AppDestination dest(char32_t glyph, const l10n::AppLocalizations& texts, const char* key) {
    return {glyph, texts.text(key), key};
}

}  // namespace

// Order carries meaning, since entry i stands for branch i. Index 2 is navStats here but navAlerts
// for a guardian, so an index says nothing without its shell.
QList<AppDestination> appDestinations(const l10n::AppLocalizations& texts) {
    return {dest(0xE0F5, texts, "navHome"), dest(0xE10B, texts, "navBlocking"), dest(0xE2A3, texts, "navStats"),
            dest(0xE1D0, texts, "navTasks"), dest(0xE468, texts, "navProfile")};
}

QList<AppDestination> guardianDestinations(const l10n::AppLocalizations& texts) {
    return {dest(0xE0F5, texts, "navHome"), dest(0xE10B, texts, "navBlocking"), dest(0xE059, texts, "navAlerts"),
            dest(0xE468, texts, "navProfile")};
}

QList<AppDestination> kidDestinations(const l10n::AppLocalizations& texts) {
    return {dest(0xE0F5, texts, "navHome"), dest(0xE234, texts, "navLessons"), dest(0xE0DF, texts, "navGames")};
}

QList<AppDestination> destinationsOf(Shell shell, const l10n::AppLocalizations& texts) {
    switch (shell) {
    case Shell::personal: return appDestinations(texts);
    case Shell::guardian: return guardianDestinations(texts);
    case Shell::kid: return kidDestinations(texts);
    case Shell::none: break;
    }
    return {};
}

QString toName(Shell shell) {
    switch (shell) {
    case Shell::personal: return QStringLiteral("personal");
    case Shell::guardian: return QStringLiteral("guardian");
    case Shell::kid: return QStringLiteral("kid");
    case Shell::none: break;
    }
    return QString();
}

// The match is exact and case-sensitive. An empty or unknown name gives Shell::none, which toName
// turns back into an empty string.
Shell parseShell(const QString& name) {
    if (name == QLatin1String("personal")) return Shell::personal;
    if (name == QLatin1String("guardian")) return Shell::guardian;
    if (name == QLatin1String("kid")) return Shell::kid;
    return Shell::none;
}

// The total is used only for "active", where it selects the plural form of the detail; a status
// that is neither "active" nor "degraded", the empty string included, gets the neutral block.
RailStatusView railProtectionStatus(const QString& status, long long blockedTotal,
                                    const l10n::AppLocalizations& texts) {
    if (status == QLatin1String("active")) {
        return {texts.text("navProtectionOnTitle"), texts.plural("navProtectionOnDetail", blockedTotal),
                QStringLiteral("positive")};
    }
    if (status == QLatin1String("degraded")) {
        return {texts.text("navProtectionPartialTitle"), texts.text("navProtectionPartialDetail"),
                QStringLiteral("caution")};
    }
    return {texts.text("navProtectionOffTitle"), texts.text("navProtectionOffDetail"), QStringLiteral("neutral")};
}

RailProtectionStatusHolder::RailProtectionStatusHolder(std::shared_ptr<EnforcementStateController> state,
                                                       std::shared_ptr<BlockedSummaryHolder> summary,
                                                       QObject* parent)
    : QObject(parent), state_(std::move(state)), summary_(std::move(summary)) {
    // Either source may be null: it is then not followed, and view() falls back to an empty status
    // or a total of 0.
    if (state_) connect(state_.get(), &EnforcementStateController::changed, this, &RailProtectionStatusHolder::changed);
    if (summary_) {
        connect(summary_.get(), &BlockedSummaryHolder::summaryChanged, this, &RailProtectionStatusHolder::changed);
    }
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &RailProtectionStatusHolder::changed);
}

RailStatusView RailProtectionStatusHolder::view() const {
    const QString status = state_ ? state_->statusName() : QString();
    const long long total = summary_ ? summary_->total() : 0;
    return railProtectionStatus(status, total, l10n::L10n::instance()->catalogue());
}

const state::Provider<std::shared_ptr<RailProtectionStatusHolder>> railProtectionStatusProvider{
    QStringLiteral("railProtectionStatusProvider"), [](state::Scope& scope) {
        return std::make_shared<RailProtectionStatusHolder>(
            scope.read(enforcementStateProvider), scope.read(blockedSummaryProvider, RuleSetTarget::personal()));
    }};

}  // namespace murvello
