#pragma once

// What the pairing wizard needs of the kid services: the link, whether a
// backend is configured, the permission status, and the operations of each
// step. The composed app fills it from the state holders; tests may give
// their own services.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/kid/kid_holders.h"
#include "core/kid/kid_link.h"
#include "core/kid/kid_pairing_service.h"
#include "core/kid/token_sync_service.h"
#include "core/contracts/enforcement_models.h"

namespace murvello {

class AppliedDocumentHolder;
class PermissionStatusController;
class PermissionRequests;

class KidPairingPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    struct Parts {
        std::shared_ptr<KidLinkController> link;
        std::shared_ptr<KidProfileStore> store;
        std::shared_ptr<KidPairingService> pairing;
        std::shared_ptr<TokenSyncService> tokenSync;             // optional
        std::shared_ptr<PermissionStatusController> permissions;  // optional
        std::shared_ptr<AppliedDocumentHolder> applied;           // optional
        // The app's permission request entry point; without it the status
        // holder is asked directly.
        QPointer<PermissionRequests> requests;
        bool windows = true;
    };

    explicit KidPairingPort(Parts parts, QObject* parent = nullptr);

    const KidLink& link() const { return parts_.link->link(); }
    bool configured() const { return parts_.pairing && parts_.pairing->isConfigured(); }
    // None while loading, and after a failed read.
    std::optional<PermissionStatus> permissions() const;
    // The status could not be read (and none was read before).
    bool permissionsFailed() const;
    // Reads the status again.
    void retryPermissions();
    bool windows() const { return parts_.windows; }
    // The applied rule set is a parental one.
    bool supervised() const;

    QCoro::Task<KidPairingResult> pair(QString code);
    QCoro::Task<void> saveDetails(QString name, int grade);
    QCoro::Task<void> markSetupDone();
    QCoro::Task<KidLeaveResult> leaveWithPin(QString pin);
    // Asks for a permission (usage access after its disclosure, for a
    // supervised audience), then reads the status again.
    QCoro::Task<void> requestPermission(EnforcementPermission permission);

signals:
    void changed();

private:
    Parts parts_;
};

}  // namespace murvello
