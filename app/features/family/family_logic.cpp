/*
 * Turns family members and their devices into the value maps that cards bind to, and caught
 * failures into readable text. deviceCardsOf walks members and devices and calls deviceCardOf,
 * which classifies the device with devicePillOf and takes the text key, tone and marks from
 * pillLook; pendingCardsOf covers the members for whom that walk yields nothing. The caller passes
 * in the time, so one call judges every card against the same moment.
 */
#include "features/family/family_logic.h"

#include <QDebug>
#include <QTextBoundaryFinder>

#include "core/auth/auth_failure.h"
#include "core/state/errors.h"
#include "features/auth/auth_flow.h"
#include "features/guardian/guardian_logic.h"
#include "features/protection/enforcement_texts.h"
#include "features/presentation/domain_formatters.h"

namespace murvello::family {

bool deviceNeedsAttention(const DeviceView& device, const QDateTime& now) {
    return device.enforcementStatus == EnforcementStatus::degraded ||
           guardian::isHeartbeatStale(device.lastHeartbeatAt, now) || device.revokedAt.has_value();
}

DevicePill devicePillOf(const DeviceView& device, const QDateTime& now) {
    // Has to come before the attention test, which is also true for a revoked device and would
    // otherwise hide the removed state.
    if (device.revokedAt) return DevicePill::removed;
    // An active device whose heartbeat has gone stale stops here, so protectedDevice needs both an
    // active status and a recent signal.
    if (deviceNeedsAttention(device, now)) return DevicePill::attention;
    if (device.enforcementStatus == EnforcementStatus::active) return DevicePill::protectedDevice;
    return DevicePill::unprotected;
}

QString avatarGraphemeOf(const QString& name) {
    if (name.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    // toNextBoundary returns -1 when it finds no boundary, and one code unit is taken then.
    // Otherwise the whole cluster is kept, so a letter with a combining accent is not split. "ana"
    // gives "A".
    return name.left(end > 0 ? end : 1).toUpper();
}

QString platformGlyphOf(RulePlatform platform) {
    switch (platform) {
    case RulePlatform::windows: return QString(QChar(0xE11D));  // monitor
    case RulePlatform::macos: return QString(QChar(0xE1CD));    // laptop
    case RulePlatform::android:
    case RulePlatform::ios: break;
    }
    return QString(QChar(0xE163));  // smartphone
}

namespace {

struct PillLook {
    const char* key;
    const char* tone;
    bool icon;
    bool dot;
};

PillLook pillLook(DevicePill pill) {
    switch (pill) {
    case DevicePill::removed: return {"familyPillRemoved", "caution", true, false};
    case DevicePill::attention: return {"familyPillAttention", "caution", true, false};
    case DevicePill::protectedDevice: return {"familyPillProtected", "positive", false, true};
    case DevicePill::unprotected: break;
    }
    // With no default label in the switch, a compiler can warn about an enumerator added later,
    // while an unlisted value still gets this look.
    return {"familyPillUnprotected", "neutral", false, false};
}

}  // namespace

QVariantMap deviceCardOf(const AppLocalizations& l10n, const FamilyMemberView& member, const DeviceView& device,
                         const QDateTime& now) {
    const PillLook pill = pillLook(devicePillOf(device, now));
    QVariantList chips{presentation::platformLabel(l10n, device.platform)};
    if (device.activeRuleSetVersion)
        chips.append(l10n.format("familyVersion", {QString::number(*device.activeRuleSetVersion)}));
    // Empty only for an empty display name, and then platformGlyph is filled below: a card carries
    // one or the other, not both.
    const QString letter = avatarGraphemeOf(member.displayName);
    return {
        {QStringLiteral("key"), device.id},
        {QStringLiteral("deviceId"), device.id},
        {QStringLiteral("attention"), deviceNeedsAttention(device, now)},
        {QStringLiteral("letter"), letter},
        {QStringLiteral("platformGlyph"), letter.isEmpty() ? platformGlyphOf(device.platform) : QString()},
        {QStringLiteral("title"), member.displayName + QStringLiteral(" · ") + device.name},
        {QStringLiteral("signal"), device.lastHeartbeatAt
                                       ? l10n.format("familyLastSignal", {ui::formatRelative(l10n, *device.lastHeartbeatAt, now)})
                                       : l10n.text("familyNoHeartbeat")},
        {QStringLiteral("pill"), l10n.text(pill.key)},
        {QStringLiteral("pillTone"), QString::fromLatin1(pill.tone)},
        {QStringLiteral("pillIcon"), pill.icon},
        {QStringLiteral("pillDot"), pill.dot},
        {QStringLiteral("chips"), chips},
        {QStringLiteral("reasons"), deviceReasonTexts(l10n, device.reasons).join(QLatin1Char(' '))},
    };
}

QVariantList deviceCardsOf(const AppLocalizations& l10n, const QList<FamilyMemberView>& members,
                           const QDateTime& now) {
    QVariantList cards;
    for (const auto& member : members)
        for (const auto& device : member.devices) cards.append(deviceCardOf(l10n, member, device, now));
    return cards;
}

QString memberStatusLabel(const AppLocalizations& l10n, MemberStatus status) {
    switch (status) {
    case MemberStatus::active: return l10n.text("familyMemberActive");
    case MemberStatus::revoked: return l10n.text("familyMemberRevoked");
    case MemberStatus::pending: break;
    }
    return l10n.text("familyMemberPending");
}

QVariantList pendingCardsOf(const AppLocalizations& l10n, const QList<FamilyMemberView>& members) {
    QVariantList cards;
    for (const auto& member : members) {
        // The exact complement of deviceCardsOf: a member with at least one device has its cards
        // there, and the others get one here.
        if (!member.devices.isEmpty()) continue;
        cards.append(QVariantMap{{QStringLiteral("key"), member.id},
                                 {QStringLiteral("name"), member.displayName},
                                 {QStringLiteral("pill"), memberStatusLabel(l10n, member.status)}});
    }
    return cards;
}

QString failureTextOf(const AppLocalizations& l10n, std::exception_ptr error) {
    try {
        // error must hold an exception, since rethrowing a null exception_ptr is undefined
        // behaviour. The rethrow lets the catch clauses sort it by type.
        std::rethrow_exception(error);
    } catch (const AuthFailure& failure) {
        const QString code = failure.code().value_or(QString());
        if (code == QLatin1String("no_family")) return l10n.text("familyFailureNoFamily");
        if (code == QLatin1String("local_mode")) return l10n.text("familyFailureLocalMode");
        const QString& raw = failure.message();
        // The backend's refusals as the account service words them.
        static const std::pair<const char*, const char*> kKnown[] = {
            {"Só o responsável pela família pode convidar membros.", "familyFailureNotGuardian"},
            {"Você não tem permissão para esta ação nesta família.", "familyFailureNotAllowed"},
            {"Sua sessão expirou. Entre novamente.", "familyFailureSessionExpired"},
        };
        for (const auto& [text, key] : kKnown) {
            // The whole text has to match, so a sentence worded even slightly differently goes on
            // to the steps below.
            if (raw == QString::fromUtf8(text)) return l10n.text(key);
        }
        // Offline and unreachable, worded once for every account screen.
        const QString shown = shownAuthMessage(failure);
        // A text that differs from raw means shownAuthMessage had its own wording for this
        // failure. The offline code is accepted even when both are equal; any other unchanged text
        // is logged and the generic answer returned.
        if (shown != raw || code == QLatin1String("offline")) return shown;
        qInfo().noquote() << "Família:" << failure.toString();
    } catch (...) {
        qInfo().noquote() << "Família:" << describeError(std::current_exception());
    }
    return l10n.text("familyFailureUnknown");
}

}  // namespace murvello::family
