#pragma once

// The one way screens ask for an enforcement permission: usage access passes
// through its disclosure screen first (which records the consent), every other
// permission is asked of the adapter and the status is read again. Also who the
// usage data is shown to, and whether the recorded consent still covers it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <map>
#include <optional>

#include "core/contracts/settings_store.h"
#include "core/rule_set/rule_set_enums.h"
#include "core/contracts/enforcement_models.h"

namespace murvello {

class PermissionStatusController;

// Opens the usage-access disclosure with the pending audience; answers whether
// it was closed by a successful Allow.
using UsageConsentOpener = std::function<QCoro::Task<bool>(std::optional<UsageConsentAudience>)>;

// Usage access: awaits the disclosure and ignores its answer. Any other
// permission: the adapter's request, then a fresh status. An
// EnforcementException of the request reaches the caller.
QCoro::Task<void> requestPermissionWithDisclosure(UsageConsentOpener openUsageAccessConsent,
                                                  PermissionStatusController* statuses,
                                                  EnforcementPermission permission,
                                                  std::optional<UsageConsentAudience> pendingAudience);

// The applied document as the audience rule sees it.
struct AppliedDocumentRead {
    bool loading = true;
    bool failed = false;
    // The applied set's mode; none when nothing is applied.
    std::optional<RuleSetMode> mode;
};

// Kid devices are always supervised; otherwise the applied set decides, and a
// failed read takes the stricter answer. None while the set is still loading.
std::optional<UsageConsentAudience> usageAccessAudience(DeviceRole role, const AppliedDocumentRead& applied);

// The consent as read from the adapter.
struct UsageConsentRead {
    bool loaded = false;
    bool failed = false;
    std::optional<UsageConsent> consent;
};

bool usageConsentOutdated(std::optional<UsageConsentAudience> audience,
                          const std::optional<PermissionStatus>& status, const UsageConsentRead& consent);

// Whether a permission's row asks for it when tapped: not once it is granted,
// not where it does not apply, and not while a request is on its way. A row
// that cannot be tapped is read as text, not as a button.
bool permissionRowTappable(PermissionState state, bool requesting);

// The entry point as QML sees it (`permissionRequests`): request() starts the
// request and reports its end through finished or failed (with the
// exception's message). Usage access asks the hosting screen to show the
// disclosure through consentRequested and waits for consentClosed.
class PermissionRequests : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit PermissionRequests(PermissionStatusController* statuses, QObject* parent = nullptr);

    // `permission` and `pendingAudience` by their wire names; an empty
    // audience is none.
    Q_INVOKABLE void request(const QString& permission, const QString& pendingAudience = {});
    Q_INVOKABLE void consentClosed(int ticket, bool allowed);

    // The same request for C++ callers.
    QCoro::Task<void> requestAsync(EnforcementPermission permission,
                                   std::optional<UsageConsentAudience> pendingAudience);

signals:
    void finished(const QString& permission);
    void failed(const QString& permission, const QString& message);
    void consentRequested(int ticket, const QString& pendingAudience);

private:
    static QCoro::Task<bool> openConsent(QPointer<PermissionRequests> self,
                                         std::optional<UsageConsentAudience> audience);
    static QCoro::Task<void> run(QPointer<PermissionRequests> self, EnforcementPermission permission,
                                 std::optional<UsageConsentAudience> pendingAudience);

    QPointer<PermissionStatusController> statuses_;
    int nextTicket_ = 0;
    std::map<int, std::function<void(bool)>> pendingConsents_;
};

// A screen's hold on the disclosure a request asked it to show: it takes the
// request's ticket as it shows the disclosure and answers that request once,
// however many ways the disclosure is then left (a button, then its page
// closing). A disclosure the screen opened by itself holds no ticket and
// answers no request.
class ConsentTicket : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::PermissionRequests* requests READ requests WRITE setRequests NOTIFY changed)
    Q_PROPERTY(bool held READ held NOTIFY changed)

public:
    using QObject::QObject;

    PermissionRequests* requests() const { return requests_; }
    void setRequests(PermissionRequests* requests);
    bool held() const { return ticket_ != 0; }

    // The request now shown; one held before and not answered is refused.
    Q_INVOKABLE void take(int ticket);
    // Answers the held request; false when none is held.
    Q_INVOKABLE bool answer(bool allowed);

signals:
    void changed();

private:
    QPointer<PermissionRequests> requests_;
    int ticket_ = 0;
};

std::optional<EnforcementPermission> parseEnforcementPermission(const QString& name);
std::optional<UsageConsentAudience> parseUsageConsentAudience(const QString& name);
QString toName(UsageConsentAudience audience);

}  // namespace murvello
