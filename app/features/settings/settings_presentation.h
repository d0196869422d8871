#pragma once

// What the settings pages show, worked out from the values they read: the
// friction the own rule set asks for, the protection rows' details, the
// account card's letter and sync line, the exit guard's answer, the deletion
// failure text and the suggestion's draft. Pure functions, in the catalogue's
// language.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "core/contracts/account_values.h"
#include "core/rule_set/rule_set_document.h"
#include "core/sync/sync_status.h"
#include "core/contracts/enforcement_models.h"
#include "l10n/catalogue.h"
#include "platform/installed_version.h"
#include "features/presentation/domain_formatters.h"

namespace murvello::settings {

using l10n::AppLocalizations;

// The waiting times offered for a delay, in seconds.
inline constexpr std::int64_t kDelayChoices[] = {30, 60, 300, 900, 1800};

struct FrictionChoice {
    // A parental set always asks for the guardian's PIN.
    FrictionType effective = FrictionType::none;
    // The delay's seconds; 30 when the friction has none.
    std::int64_t seconds = 30;
    bool parental = false;
};

// Of the own rule set; none while it has not loaded.
FrictionChoice frictionChoiceOf(const std::optional<RuleSetDocument>& document);
// The line under the chips: none for a delay.
QString frictionHint(const AppLocalizations& l10n, FrictionType type);

// A row's detail and its tone; neutral is drawn muted.
struct RowDetail {
    QString text;
    ui::StatusTone tone = ui::StatusTone::neutral;
};

RowDetail pinDetail(const AppLocalizations& l10n, bool pinSet);
int coveredCount(const Capabilities& capabilities);
// None while the capabilities have not loaded.
std::optional<RowDetail> coverageDetail(const AppLocalizations& l10n, const std::optional<Capabilities>& capabilities);
// Applicable permissions that are not granted.
int pendingPermissions(const PermissionStatus& status);
std::optional<RowDetail> permissionsDetail(const AppLocalizations& l10n, const std::optional<PermissionStatus>& status);
// None: no device administrator row.
std::optional<RowDetail> adminDetail(const AppLocalizations& l10n, const std::optional<PermissionStatus>& status);
bool adminGranted(const std::optional<PermissionStatus>& status);
RowDetail familyDetail(const AppLocalizations& l10n, int devices);
// The sync service's note (Portuguese, as it words it) in the interface's
// language; a failure's detail goes to the log, a note not known shows as is.
QString syncMessageText(const AppLocalizations& l10n, const QString& raw);
// The sign-out question's body: rules keep working; with the progress kept
// only here (cloud sync off), what the sign-out erases, counted.
QString signOutBody(const AppLocalizations& l10n, bool cloudSync, int tasks, int breathMinutes, int focusSessions);
// "{title}: {detail}", or the title alone.
QString rowLabel(const AppLocalizations& l10n, const QString& title, const std::optional<RowDetail>& detail);
// The applicable permissions of the status, in its order.
std::vector<std::pair<EnforcementPermission, PermissionState>> applicablePermissions(const PermissionStatus& status);

// What the account-exit guard does: let the account go, or explain why not.
struct ExitGuard {
    bool allowed = false;
    QString title;
    QString body;
};
ExitGuard exitGuardOf(const AppLocalizations& l10n, AccountExitLock lock);

// The first grapheme of a text in upper case; empty for an empty text.
QString firstGraphemeUpper(const QString& text);
int graphemeCount(const QString& text);
// The text cut to its first `limit` graphemes.
QString leftGraphemes(const QString& text, int limit);

// The account card's letter: of the display name, else of the e-mail; "?"
// when both are empty.
QString accountInitial(const AccountProfile& account);
QString syncLine(const AppLocalizations& l10n, const SyncStatus& status, const QDateTime& now);
QString versionLine(const AppLocalizations& l10n, const std::optional<platform::AppVersion>& version);

// The text a failed deletion shows: a wrong proof's own message without the
// failure's "AuthFailure(code):" prefix, or the generic failure.
QString deletionErrorText(const AppLocalizations& l10n, const QString& errorText);
// The text a failed suggestion shows after "Could not send: ", worded from
// the failure's code in the interface's language.
QString feedbackFailureText(const AppLocalizations& l10n, std::exception_ptr error);
QString supervisedDevicesBody(const AppLocalizations& l10n, long long count);

inline constexpr int kCommentLimit = 500;
struct FeedbackDraft {
    QString title;
    QString body;
};
// None when the title is blank; without a comment the body is empty.
std::optional<FeedbackDraft> feedbackDraft(const QString& title, const QString& comment, bool withComment);

}  // namespace murvello::settings
