/*
 * Turns rule sets, permission states, sync status and account values into the texts, tones and
 * small structs that the settings view models show. The functions keep no state: the catalogue,
 * and the current time where one is needed, come in as arguments. Data that has not loaded arrives
 * as an empty optional and mostly leaves as an empty optional or a text of its own, so a caller
 * can tell "unknown" from "zero". Permission details build on the pending count, the account's
 * letter builds on grapheme splitting, and failure texts are chosen from exception types or from
 * known message fragments.
 */
#include "features/settings/settings_presentation.h"

#include "core/contracts/account_values.h"
#include "core/auth/auth_failure.h"
#include "features/family/family_logic.h"

#include <QDebug>

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace murvello::settings {

// The parental mode overrides only the type. A parental set with a delay of 300 seconds gives
// effective pin and still seconds 300; a friction without seconds gives 30.
FrictionChoice frictionChoiceOf(const std::optional<RuleSetDocument>& document) {
    FrictionChoice choice;
    const Friction friction = document ? document->friction : Friction{};
    choice.parental = document && document->mode == RuleSetMode::parental;
    choice.effective = choice.parental ? FrictionType::pin : friction.type;
    choice.seconds = friction.seconds.value_or(30);
    return choice;
}

// The switch has no default, so a compiler can warn when a new friction type is left out.
QString frictionHint(const AppLocalizations& l10n, FrictionType type) {
    switch (type) {
    case FrictionType::none: return l10n.text("settingsFrictionHintNone");
    case FrictionType::pin: return l10n.text("settingsFrictionHintPin");
    case FrictionType::delay: break;
    }
    return {};
}

// Notes are recognised by their exact Portuguese wording, so a change in the sync service's
// sentences must be repeated here or the raw note is shown. The failure is matched by its prefix
// only, because the detail in the parentheses varies.
QString syncMessageText(const AppLocalizations& l10n, const QString& raw) {
    if (raw == QStringLiteral("Crie uma família para sincronizar este aparelho.")) return l10n.text("settingsSyncNoFamily");
    if (raw == QStringLiteral("Sem conexão agora. Suas regras continuam valendo neste aparelho.")) {
        return l10n.text("settingsSyncOffline");
    }
    if (raw.startsWith(QStringLiteral("A sincronização falhou ("))) {
        qInfo().noquote() << "Sincronização:" << raw;
        return l10n.text("settingsSyncFailed");
    }
    return raw;
}

// Zero counts are left out. With tasks, breath and focus all above zero, the focus part is taken
// off the end, the other two are joined by a comma, and the catalogue's "and" links them to it. A
// single part stands alone.
QString signOutBody(const AppLocalizations& l10n, bool cloudSync, int tasks, int breathMinutes, int focusSessions) {
    const QString rules = l10n.text("settingsSignOutDialogBody");
    if (cloudSync) return rules;
    QStringList parts;
    if (tasks > 0) parts << l10n.plural("settingsWipeTasks", tasks);
    if (breathMinutes > 0) parts << l10n.plural("settingsWipeBreath", breathMinutes);
    if (focusSessions > 0) parts << l10n.plural("settingsWipeFocus", focusSessions);
    if (parts.isEmpty()) return rules;
    QString list = parts.takeLast();
    if (!parts.isEmpty()) list = parts.join(QStringLiteral(", ")) + l10n.text("settingsWipeAnd") + list;
    return rules + QStringLiteral("\n\n") + l10n.format("settingsSignOutWipe", {list});
}

RowDetail pinDetail(const AppLocalizations& l10n, bool pinSet) {
    if (pinSet) return {l10n.text("settingsPinSet"), ui::StatusTone::positive};
    return {l10n.text("settingsPinNotSet"), ui::StatusTone::neutral};
}

// Each flag adds 0 or 1, so the result runs from 0 to 5.
int coveredCount(const Capabilities& c) {
    return int(c.canBlockApps) + int(c.canBlockDomains) + int(c.canBlockCategories) + int(c.resistsUninstall) +
           int(c.survivesReboot);
}

// Nothing loaded gives no detail at all, which differs from a loaded count of 0.
std::optional<RowDetail> coverageDetail(const AppLocalizations& l10n, const std::optional<Capabilities>& capabilities) {
    if (!capabilities) return std::nullopt;
    return RowDetail{l10n.format("settingsCoverageDetail", {QString::number(coveredCount(*capabilities))}),
                     ui::StatusTone::neutral};
}

// Denied and permanently denied both count. With one granted, one denied and one not applicable
// the result is 1.
int pendingPermissions(const PermissionStatus& status) {
    int pending = 0;
    for (const auto& [permission, state] : status.states) {
        if (state != PermissionState::notApplicable && state != PermissionState::granted) ++pending;
    }
    return pending;
}

std::optional<RowDetail> permissionsDetail(const AppLocalizations& l10n, const std::optional<PermissionStatus>& status) {
    if (!status) return std::nullopt;
    const int pending = pendingPermissions(*status);
    if (pending == 0) return RowDetail{l10n.text("settingsPermissionsAllGranted"), ui::StatusTone::positive};
    return RowDetail{l10n.plural("settingsPermissionsPending", pending), ui::StatusTone::caution};
}

// No detail means the row is hidden, either because the status is unknown or because the platform
// has no such permission. A denied state is neutral, not a caution as in permissionsDetail.
std::optional<RowDetail> adminDetail(const AppLocalizations& l10n, const std::optional<PermissionStatus>& status) {
    if (!status) return std::nullopt;
    const auto found = status->states.find(EnforcementPermission::deviceAdmin);
    if (found == status->states.end() || found->second == PermissionState::notApplicable) return std::nullopt;
    if (found->second == PermissionState::granted) return RowDetail{l10n.text("settingsAdminOn"), ui::StatusTone::positive};
    return RowDetail{l10n.text("settingsAdminOff"), ui::StatusTone::neutral};
}

bool adminGranted(const std::optional<PermissionStatus>& status) {
    if (!status) return false;
    const auto found = status->states.find(EnforcementPermission::deviceAdmin);
    return found != status->states.end() && found->second == PermissionState::granted;
}

RowDetail familyDetail(const AppLocalizations& l10n, int devices) {
    return {l10n.plural("settingsFamilyDevices", devices), ui::StatusTone::neutral};
}

// An empty detail is treated like a missing one, so the label never ends in a bare separator.
QString rowLabel(const AppLocalizations& l10n, const QString& title, const std::optional<RowDetail>& detail) {
    if (!detail || detail->text.isEmpty()) return title;
    return l10n.format("settingsRowLabel", {title, detail->text});
}

std::vector<std::pair<EnforcementPermission, PermissionState>> applicablePermissions(const PermissionStatus& status) {
    std::vector<std::pair<EnforcementPermission, PermissionState>> out;
    for (const auto& [permission, state] : status.states) {
        if (state != PermissionState::notApplicable) out.emplace_back(permission, state);
    }
    return out;
}

// Only liberado lets the account go. An undetermined lock is refused with the "checking" text, so
// not knowing never counts as permission.
ExitGuard exitGuardOf(const AppLocalizations& l10n, AccountExitLock lock) {
    switch (lock) {
    case AccountExitLock::liberado: return {true, {}, {}};
    case AccountExitLock::supervisionado:
        return {false, l10n.text("settingsGuardSupervisedTitle"), l10n.text("settingsGuardSupervisedBody")};
    case AccountExitLock::indeterminado: break;
    }
    return {false, l10n.text("settingsGuardCheckingTitle"), l10n.text("settingsGuardCheckingBody")};
}

// Cutting at a grapheme boundary keeps an accented letter or a joined emoji whole. Upper case can
// be longer than the source, as "ß" becomes "SS".
QString firstGraphemeUpper(const QString& text) {
    if (text.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : text.size()).toUpper();
}

// The finder starts at 0 and returns each later boundary, then -1. For "abc" it gives 1, 2, 3, -1,
// so the count is 3.
int graphemeCount(const QString& text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

// For "abc" and a limit of 2 the boundaries are 1 and 2, which leaves "ab". A limit of 0 gives an
// empty text.
QString leftGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < limit; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before the limit, so it is returned whole.
        if (next < 0) return text;
        end = next;
    }
    return text.left(end);
}

// A display name made only of spaces counts as missing, so the e-mail's first letter is used.
QString accountInitial(const AccountProfile& account) {
    const QString name = account.displayName.value_or(QString()).trimmed();
    const QString letter = firstGraphemeUpper(name.isEmpty() ? account.email.trimmed() : name);
    return letter.isEmpty() ? QStringLiteral("?") : letter;
}

QString syncLine(const AppLocalizations& l10n, const SyncStatus& status, const QDateTime& now) {
    if (!status.lastSyncAt) return l10n.text("settingsSyncNever");
    return l10n.format("settingsSynced", {ui::formatRelative(l10n, *status.lastSyncAt, now)});
}

QString versionLine(const AppLocalizations& l10n, const std::optional<platform::AppVersion>& version) {
    if (!version) return l10n.text("settingsVersionUnknown");
    return l10n.format("settingsVersion", {version->name, version->build});
}

// The pointer must hold an exception, since it is rethrown to learn its type. Only the no_session
// code has its own text here; other failures leave the try block and get the family feature's
// wording.
QString feedbackFailureText(const AppLocalizations& l10n, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthFailure& failure) {
        if (failure.code() == QStringLiteral("no_session")) return l10n.text("settingsFeedbackNoSession");
    } catch (...) {
    }
    return family::failureTextOf(l10n, error);
}

// Only the message text is available here, so the code is searched for inside it. A refusal
// containing the sentence that deleteProofFailureMessage gives for "@" is a wrong e-mail; other
// proof refusals are read as a wrong password.
QString deletionErrorText(const AppLocalizations& l10n, const QString& errorText) {
    if (!errorText.contains(QLatin1String("delete_proof_failed"))) return l10n.text("settingsDeleteGenericFailure");
    // The refusal's text is the account layer's own Portuguese; the user reads
    // which proof was wrong in the interface's language.
    const bool wrongEmail = errorText.contains(deleteProofFailureMessage(QStringLiteral("@")));
    return l10n.text(wrongEmail ? "settingsDeleteWrongEmail" : "settingsDeleteWrongPassword");
}

QString supervisedDevicesBody(const AppLocalizations& l10n, long long count) {
    return l10n.plural("settingsDeleteSupervisedBody", count);
}

// The body stays empty when comments are off, even if a comment was typed before.
std::optional<FeedbackDraft> feedbackDraft(const QString& title, const QString& comment, bool withComment) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return FeedbackDraft{trimmed, withComment ? comment.trimmed() : QString()};
}

}  // namespace murvello::settings
