#pragma once

// What the family screens, the invite screen, the pair-device sheet and the
// guardian's profile show of the family: one card per device with its state,
// one card per member still without a device, and the texts of failures.
// Pure functions of their inputs and the time they are given.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <exception>

#include "core/contracts/family_values.h"
#include "l10n/catalogue.h"

namespace murvello::family {

using l10n::AppLocalizations;

enum class DevicePill { removed, attention, protectedDevice, unprotected };

// Degraded, silent for more than 24 hours (or never heard from), or removed.
bool deviceNeedsAttention(const DeviceView& device, const QDateTime& now);
// The first match wins: removed, attention, protected (active), unprotected.
DevicePill devicePillOf(const DeviceView& device, const QDateTime& now);
// The first grapheme of the name in upper case; "" for an empty name.
QString avatarGraphemeOf(const QString& name);
// One glyph for phones (Android and iOS), one for Windows, one for Mac.
QString platformGlyphOf(RulePlatform platform);

// The card of one device of a member, as the family screen binds it.
QVariantMap deviceCardOf(const AppLocalizations& l10n, const FamilyMemberView& member, const DeviceView& device,
                         const QDateTime& now);
// Every member's devices in member order, then device order.
QVariantList deviceCardsOf(const AppLocalizations& l10n, const QList<FamilyMemberView>& members,
                           const QDateTime& now);
// One card per member whose device list is empty, whatever its role and status.
QVariantList pendingCardsOf(const AppLocalizations& l10n, const QList<FamilyMemberView>& members);
QString memberStatusLabel(const AppLocalizations& l10n, MemberStatus status);

// A caught failure as the user reads it, in the interface's language: the
// account service's and the backend's conditions from their codes or known
// texts; anything else is a plain "try again", its detail logged.
QString failureTextOf(const AppLocalizations& l10n, std::exception_ptr error);

}  // namespace murvello::family
