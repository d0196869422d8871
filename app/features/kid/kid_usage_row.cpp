/*
 * Chooses between no row, a note and a permission tile from the usage-access state and the
 * consent. The port reads both through callbacks on demand and passes on the changes of its
 * watched holders; the view model relays them to QML, which then reads the properties again. No
 * result is cached, so a missing change signal leaves the row stale.
 */
#include "features/kid/kid_usage_row.h"

#include "core/holders/enforcement_holders.h"
#include "features/permissions/permission_requests.h"

namespace murvello {

KidUsageRowKind kidUsageRowOf(const std::optional<PermissionStatus>& status, bool consentOutdated) {
    if (!status) return KidUsageRowKind::hidden;
    switch (status->of(EnforcementPermission::usageStats)) {
    case PermissionState::notApplicable: return KidUsageRowKind::hidden;
    // The consent matters only once access is granted; while access is denied the tile shows,
    // whatever the consent.
    case PermissionState::granted: return consentOutdated ? KidUsageRowKind::note : KidUsageRowKind::hidden;
    case PermissionState::denied:
    case PermissionState::permanentlyDenied: return KidUsageRowKind::tile;
    }
    return KidUsageRowKind::hidden;
}

KidUsageRowPort::KidUsageRowPort(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    for (QObject* source : parts_.watched) {
        // Entries that are null or not an AsyncHolderBase are passed over without a connection.
        if (auto* holder = qobject_cast<AsyncHolderBase*>(source)) {
            connect(holder, &AsyncHolderBase::changed, this, &KidUsageRowPort::changed);
        }
    }
}

void KidUsageRowViewModel::setPort(KidUsageRowPort* port) {
    if (port_ == port) return;
    // Cuts the old port off first, since it may live on and would otherwise keep triggering
    // updates here.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &KidUsageRowPort::changed, this, &KidUsageRowViewModel::changed);
    emit changed();
}

KidUsageRowViewModel::Kind KidUsageRowViewModel::kind() const {
    switch (port_ ? kidUsageRowOf(port_->status(), port_->consentOutdated()) : KidUsageRowKind::hidden) {
    case KidUsageRowKind::note: return Kind::Note;
    case KidUsageRowKind::tile: return Kind::Tile;
    case KidUsageRowKind::hidden: break;
    }
    return Kind::Hidden;
}

QString KidUsageRowViewModel::permissionState() const {
    const auto status = port_ ? port_->status() : std::nullopt;
    // Empty means no port or a status not loaded yet, as distinct from "notApplicable", which is a
    // loaded answer.
    if (!status) return QString();
    switch (status->of(EnforcementPermission::usageStats)) {
    case PermissionState::granted: return QStringLiteral("granted");
    case PermissionState::denied: return QStringLiteral("denied");
    case PermissionState::permanentlyDenied: return QStringLiteral("permanentlyDenied");
    case PermissionState::notApplicable: break;
    }
    return QStringLiteral("notApplicable");
}

}  // namespace murvello
