#pragma once

// One device of the family as its guardian sees it: the protection state and
// last check-in, the rule sets assigned to it, the way to create or edit its
// parental set, the tamper records it reported and its revocation. Everything
// shown follows the cached device; the flows change it through the family
// repository and the screen shows the change when the cache yields again.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/contracts/account_values.h"
#include "core/contracts/family_values.h"
#include "features/blocking/blocking_subject.h"
#include "features/guardian/guardian_holders.h"
#include "features/guardian/guardian_port.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"
#include "util/completer.h"

namespace murvello::guardian {

// The page the device screen opens to edit a parental set.
inline constexpr char kParentalRulesPage[] = "qrc:/Murvello/features/guardian_blocking/ParentalRulesScreen.qml";

// The parental set of a detail: the first assigned summary, in the detail's
// order, whose mode is parental.
std::optional<RuleSetSummaryView> parentalOf(const DeviceDetailView& detail);
// The view the cache gives for a device it has no row of.
bool isPlaceholderDevice(const DeviceView& device);
// "No rules", "1 rule", n " rules" in the language in force.
QString ruleCountText(qint64 count);

class DeviceDetailViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY changed)
    // Where the window's snack bar reads its messages.
    Q_PROPERTY(murvello::SnackMessenger* messenger READ messenger WRITE setMessenger NOTIFY changed)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
    // The device could not be read: the load-failure block with its retry.
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // The signed-in account's profile could not be read: its failure block and retry.
    Q_PROPERTY(bool accountFailed READ accountFailed NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QVariantMap status READ status NOTIFY changed)
    Q_PROPERTY(QString platformIcon READ platformIcon NOTIFY changed)
    Q_PROPERTY(QString platformLabel READ platformLabel NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
    // {id, name, line} per assigned set.
    Q_PROPERTY(murvello::ValueRowsModel* ruleSets READ ruleSets CONSTANT)
    Q_PROPERTY(ParentalAction parentalAction READ parentalAction NOTIFY changed)
    // {id, icon, acknowledged, label, time, seenText} per tamper record.
    Q_PROPERTY(murvello::ValueRowsModel* tamperRecords READ tamperRecords CONSTANT)
    Q_PROPERTY(bool revoked READ revoked NOTIFY changed)
    Q_PROPERTY(bool canRevoke READ canRevoke NOTIFY changed)
    Q_PROPERTY(bool canAssign READ canAssign NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The revoke dialog's title for the shown device.
    Q_PROPERTY(QString revokeTitle READ revokeTitle NOTIFY changed)
    // The assign sheet: its state, and its rows {id, name, line}.
    Q_PROPERTY(AvailableState availableState READ availableState NOTIFY changed)
    Q_PROPERTY(murvello::ValueRowsModel* availableSets READ availableSets CONSTANT)

public:
    // QML reads a class's enum members unscoped: each enum's members carry its name.
    // ParentalNone: a device this app has no row of, for which nothing is offered.
    enum class ParentalAction { ParentalCreate, ParentalEdit, ParentalResolving, ParentalFetchFailed, ParentalNone };
    Q_ENUM(ParentalAction)
    enum class AvailableState { AvailableLoading, AvailableFailure, AvailableEmpty, AvailableList };
    Q_ENUM(AvailableState)

    explicit DeviceDetailViewModel(QObject* parent = nullptr);
    ~DeviceDetailViewModel() override;

    GuardianPort* port() const { return port_; }
    void setPort(GuardianPort* port);
    QString deviceId() const { return deviceId_; }
    void setDeviceId(const QString& id);
    SnackMessenger* messenger() const { return messenger_; }
    void setMessenger(SnackMessenger* messenger);

    // None while the device's read has failed: nothing of it is shown or acted on.
    const std::optional<DeviceDetailView>& detail() const;
    bool hasValue() const { return detail().has_value(); }
    bool failed() const { return holder_ && holder_->error(); }
    bool accountFailed() const { return accountFailed_; }
    QString title() const;
    QVariantMap status() const;
    QString platformIcon() const;
    QString platformLabel() const;
    QString versionText() const;
    ValueRowsModel* ruleSets() const { return ruleSets_; }
    ParentalAction parentalAction() const;
    ValueRowsModel* tamperRecords() const { return tamperRows_; }
    bool revoked() const;
    bool canRevoke() const;
    bool canAssign() const;
    bool busy() const { return operation_.busy(); }
    AvailableState availableState() const;
    ValueRowsModel* availableSets() const { return availableSets_; }

    QString revokeTitle() const;

    Q_INVOKABLE void createParentalRules();
    Q_INVOKABLE void editParentalRules();
    Q_INVOKABLE void assign(const QString& ruleSetId);
    // Runs after the guardian confirmed.
    Q_INVOKABLE void revoke();
    Q_INVOKABLE void acknowledge(const QString& recordId);
    Q_INVOKABLE void retryFetch();
    // Listens to the device anew after a failed read.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void retryAvailable();
    // Reads the account's profile again after it failed.
    Q_INVOKABLE void retryAccount();
    // The answers of what the screen opened: the PIN page's verifier ("" when
    // left without saving), and the close of the parental rules page.
    Q_INVOKABLE void pinAnswered(const QString& hash);
    Q_INVOKABLE void pageClosed();
    // The page pushed over the screen has taken the keyboard's focus: what
    // was to be said with it is said now, heard after the page's own name.
    Q_INVOKABLE void pageShown();

    QCoro::Task<void> createParentalRulesAsync();
    QCoro::Task<void> editParentalRulesAsync();
    QCoro::Task<void> assignAsync(QString ruleSetId);
    QCoro::Task<void> revokeAsync();

signals:
    void changed();
    // The PIN page, asking for the current PIN first when this device's own set has one.
    void pinRequested(bool requireCurrent);
    // A page pushed over the screen with its inputs; pageClosed() answers its close.
    void pageRequested(const QString& url, const QVariantMap& properties);
    // The PIN's answer was acted on and no page follows it.
    void pinSettled();
    // The device was revoked: the screen goes.
    void closeRequested();

private:
    void rebind();
    void updateLists();
    QVariantList tamperValues() const;
    void say(const QString& text);
    // Fetches the assigned sets that are not stored here, in id order, and
    // stops at the first that cannot be fetched.
    void resolveUnstored(QStringList ids);
    static QCoro::Task<void> resolveAsync(QPointer<DeviceDetailViewModel> self, int generation, QStringList ids);
    QCoro::Task<bool> ownSetHasPin();
    static QCoro::Task<std::optional<QString>> createParentalRuleSet(QPointer<DeviceDetailViewModel> self,
                                                                     DeviceView device);
    QCoro::Task<void> openParentalRules(QString ruleSetId, DeviceView device);

    QPointer<GuardianPort> port_;
    QPointer<SnackMessenger> messenger_;
    QString deviceId_;
    std::shared_ptr<DeviceDetailHolder> holder_;
    QMetaObject::Connection holderConnection_;
    std::shared_ptr<AvailableRuleSetsHolder> available_;
    QMetaObject::Connection availableConnection_;
    Subscription assignment_;
    void listenToAccount();

    Subscription account_;
    std::optional<AccountProfile> accountValue_;
    bool accountFailed_ = false;
    QStringList unstored_;
    bool resolving_ = false;
    QString afterPage_;
    bool fetchFailed_ = false;
    int generation_ = 0;
    ui::Operation operation_{this, [this] { emit changed(); }};
    std::shared_ptr<platform::Completer<QString>> pin_;
    std::shared_ptr<platform::Completer<void>> page_;
    // Set while the screen goes: a flow woken by it stops there.
    bool leaving_ = false;
    ValueRowsModel* ruleSets_;
    ValueRowsModel* tamperRows_;
    ValueRowsModel* availableSets_;
};

}  // namespace murvello::guardian
