/*
 * Turns the audience and grant state held by a port into the texts of a consent screen, and runs
 * the consent when the user allows it. The strings are worked out on each read; only the row model
 * is stored, so refresh() rebuilds it when the port, the pending audience or the language changes,
 * then emits changed. allowAsync() passes grant() to operation_, reports an enforcement failure as
 * a message, and on success emits closed.
 */
#include "features/permissions/usage_consent_view_model.h"

#include <QDebug>

#include "util/detached.h"
#include "features/protection/enforcement_texts.h"
#include "features/permissions/permission_requests.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

// No audience counts as not supervised, so noteTone() answers neutral while the audience is still
// unknown.
bool supervisedLike(std::optional<UsageConsentAudience> audience) {
    return audience && *audience != UsageConsentAudience::personal;
}

}  // namespace

UsageConsentViewModel::UsageConsentViewModel(QObject* parent)
    : QObject(parent), readItems_(new ValueRowsModel({QStringLiteral("text")}, this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &UsageConsentViewModel::refresh);
}

// Rows are replaced before changed goes out, so a listener that reads readItems on the signal
// finds them matching the new audience and language.
void UsageConsentViewModel::refresh() {
    QVariantList rows;
    for (const QString& text : readTexts()) rows.append(QVariantMap{{QStringLiteral("text"), text}});
    readItems_->replace(rows);
    emit changed();
}

void UsageConsentViewModel::setPort(UsageConsentPort* port) {
    if (port_ == port) return;
    // Drops all connections from the old port to this object; left in place, they would go on
    // triggering refreshes.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &UsageConsentPort::changed, this, &UsageConsentViewModel::refresh);
    refresh();
}

QString UsageConsentViewModel::pendingAudienceName() const { return pending_ ? toName(*pending_) : QString(); }

void UsageConsentViewModel::setPendingAudienceName(const QString& name) {
    pending_ = parseUsageConsentAudience(name);
    refresh();
}

std::optional<UsageConsentAudience> UsageConsentViewModel::audience() const {
    // Only a pending supervised audience overrides the port: pending personal falls through to the
    // port's answer, as an empty pending_ does.
    if (pending_ == UsageConsentAudience::supervised) return pending_;
    return port_ ? port_->audience() : std::nullopt;
}

QString UsageConsentViewModel::intro() const {
    const bool granted = port_ && port_->usageAccessGranted();
    return texts().text(granted ? "permissionsUsageIntroOn" : "permissionsUsageIntroOff");
}

QStringList UsageConsentViewModel::readTexts() const {
    const auto who = audience();
    if (!who) return {};
    if (supervisedLike(who)) {
        return {texts().text("permissionsUsageSupervised1"), texts().text("permissionsUsageSupervised2"),
                texts().text("permissionsUsageSupervised3"), texts().text("permissionsUsageSupervised4")};
    }
    return {texts().text("permissionsUsageSupervised1"), texts().text("permissionsUsagePersonal2"),
            texts().text("permissionsUsagePersonal3"), texts().text("permissionsUsagePersonal4")};
}

QString UsageConsentViewModel::note() const {
    const auto who = audience();
    if (!who) return QString();
    return texts().text(supervisedLike(who) ? "permissionsUsageNoteSupervised" : "permissionsUsageNotePersonal");
}

QString UsageConsentViewModel::noteTone() const {
    return supervisedLike(audience()) ? QStringLiteral("brand") : QStringLiteral("neutral");
}

void UsageConsentViewModel::allow() { detached(allowAsync(), "usage consent"); }

QCoro::Task<void> UsageConsentViewModel::allowAsync() {
    // A local QPointer, since port_ may be replaced while the coroutine is suspended.
    QPointer<UsageConsentPort> port = port_;
    const auto who = audience();
    if (!port || !who || busy()) co_return;
    // The look of the last build decides: the consent is for the audience shown.
    const bool alreadyGranted = port->usageAccessGranted();
    auto allowing = operation_.run([port, who, alreadyGranted] { return grant(port, *who, alreadyGranted); });
    const auto outcome = co_await std::move(allowing);
    if (!outcome.shown) co_return;
    if (outcome.failure) {
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const EnforcementException& error) {
            emit message(texts().format("permissionsGrantFailure", {enforcementErrorText(error)}));
        }
        co_return;
    }
    // Busy stays set: the screen is closing.
    closing_ = true;
    emit changed();
    emit closed(true);
}

QCoro::Task<void> UsageConsentViewModel::grant(QPointer<UsageConsentPort> port, UsageConsentAudience who, bool alreadyGranted) {
    auto recording = port->record(who);
    co_await recording;
    // The port may have been destroyed while the record was awaited. A failed record throws before
    // this point, so the permission is not requested without a recorded consent.
    if (alreadyGranted || !port) co_return;
    auto requesting = port->requestUsageAccess();
    co_await requesting;
}

}  // namespace murvello
