#pragma once

// The view models of the settings pages: the friction chooser, the protection
// card, the settings page itself (account card, cloud switch, role, theme,
// sign-out with its exit guard, version), the account deletion page and the
// suggestion sheet. QML lays them out; every text and decision is here.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "core/rule_set/rule_set_document.h"
#include "features/presentation/protection_cards.h"
#include "features/settings/settings_port.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"

namespace murvello {

class RuleSetController;
class CapabilitiesController;
class PermissionStatusController;
class PermissionRequests;

// The friction of this device's own rule set. Its controls stay disabled until
// the set has loaded: a change made before then would be dropped by the
// controller, and "Friction updated" would announce a change that never happened.
class FrictionSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool parental READ parental NOTIFY changed)
    Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY changed)
    Q_PROPERTY(FrictionKind selectedType READ selectedType NOTIFY changed)
    Q_PROPERTY(int seconds READ seconds NOTIFY changed)
    Q_PROPERTY(QString delayTitle READ delayTitle NOTIFY changed)
    Q_PROPERTY(QString delaySemantics READ delaySemantics NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    // The delay's waiting times: label, seconds, selected.
    Q_PROPERTY(murvello::ValueRowsModel* choices READ choices CONSTANT)

public:
    enum class FrictionKind { NoFriction, Delay, Pin };
    Q_ENUM(FrictionKind)

    explicit FrictionSectionModel(QObject* parent = nullptr);

    QObject* controller() const;
    void setController(QObject* controller);
    bool ready() const;
    bool parental() const;
    bool controlsEnabled() const { return ready() && !parental() && !operation_.busy(); }
    FrictionKind selectedType() const;
    int seconds() const;
    QString delayTitle() const;
    QString delaySemantics() const;
    QString hint() const;
    ValueRowsModel* choices() const { return choices_; }

    // The delay card: a delay with the current seconds.
    Q_INVOKABLE void chooseDelay();
    Q_INVOKABLE void chooseDelaySeconds(int seconds);
    Q_INVOKABLE void chooseNone();
    Q_INVOKABLE void choosePin();

    // Applies a friction; the snack bar follows only a saved new version, a
    // failure shows the save-failure text.
    QCoro::Task<void> apply(Friction friction);

signals:
    void changed();
    void message(const QString& text);

private:
    void refresh();

    QPointer<RuleSetController> controller_;
    QMetaObject::Connection connection_;
    ui::Operation operation_{this, [this] { emit changed(); }};
    ValueRowsModel* choices_;
};

// The protection card's rows and the two sheets it opens.
class ProtectionSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY changed)
    Q_PROPERTY(QObject* capabilities READ capabilities WRITE setCapabilities NOTIFY changed)
    Q_PROPERTY(QObject* permissions READ permissions WRITE setPermissions NOTIFY changed)
    Q_PROPERTY(int familyDevices READ familyDevices WRITE setFamilyDevices NOTIFY changed)
    // The app's permission request entry point (`permissionRequests`).
    Q_PROPERTY(QObject* requests READ requests WRITE setRequests NOTIFY changed)
    Q_PROPERTY(bool pinSet READ pinSet NOTIFY changed)
    Q_PROPERTY(QVariantMap pinRow READ pinRow NOTIFY changed)
    Q_PROPERTY(QVariantMap coverageRow READ coverageRow NOTIFY changed)
    Q_PROPERTY(QVariantMap permissionsRow READ permissionsRow NOTIFY changed)
    Q_PROPERTY(QVariantMap adminRow READ adminRow NOTIFY changed)
    Q_PROPERTY(QVariantMap familyRow READ familyRow NOTIFY changed)
    Q_PROPERTY(murvello::presentation::CapabilityRowsModel* capabilityRows READ capabilityRows CONSTANT)
    Q_PROPERTY(murvello::presentation::LimitationLinesModel* limitations READ limitations CONSTANT)
    Q_PROPERTY(QVariantMap tier READ tier NOTIFY changed)
    // Each applicable permission, in the status's order: permission, state.
    Q_PROPERTY(murvello::ValueRowsModel* permissionEntries READ permissionEntries CONSTANT)

public:
    explicit ProtectionSectionModel(QObject* parent = nullptr);

    QObject* controller() const;
    void setController(QObject* controller);
    QObject* capabilities() const;
    void setCapabilities(QObject* capabilities);
    QObject* permissions() const;
    void setPermissions(QObject* permissions);
    int familyDevices() const { return familyDevices_; }
    void setFamilyDevices(int devices);
    QObject* requests() const;
    void setRequests(QObject* requests);

    bool pinSet() const;
    // Each row: title, detail ("" for none), tone, label (its accessible
    // name), tappable, and for the admin row visible.
    QVariantMap pinRow() const;
    QVariantMap coverageRow() const;
    QVariantMap permissionsRow() const;
    QVariantMap adminRow() const;
    QVariantMap familyRow() const;
    presentation::CapabilityRowsModel* capabilityRows() const { return capabilityRows_; }
    presentation::LimitationLinesModel* limitations() const { return limitations_; }
    // title, body, tone, icon of the capabilities' tier.
    QVariantMap tier() const;
    ValueRowsModel* permissionEntries() const { return permissionEntries_; }

    // A permission tile's grant button, through the request entry point
    // (which shows the usage-access disclosure first).
    Q_INVOKABLE void grant(const QString& permission);

signals:
    void changed();

private:
    void refresh();

    QPointer<RuleSetController> controller_;
    QPointer<CapabilitiesController> capabilities_;
    QPointer<PermissionStatusController> permissions_;
    QPointer<PermissionRequests> requests_;
    QMetaObject::Connection controllerConnection_;
    QMetaObject::Connection capabilitiesConnection_;
    QMetaObject::Connection permissionsConnection_;
    int familyDevices_ = 0;
    presentation::CapabilityRowsModel* capabilityRows_;
    presentation::LimitationLinesModel* limitations_;
    ValueRowsModel* permissionEntries_;
};

// The account and device settings page, in its account variant or its "You" variant.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::SettingsPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool accountTab READ accountTab WRITE setAccountTab NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(AccountState accountState READ accountState NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString initial READ initial NOTIFY changed)
    Q_PROPERTY(QString syncLine READ syncLine NOTIFY changed)
    Q_PROPERTY(QString syncMessage READ syncMessage NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool cloudSync READ cloudSync NOTIFY changed)
    Q_PROPERTY(QString role READ role NOTIFY changed)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
    Q_PROPERTY(QString signOutBody READ signOutBody NOTIFY changed)
    Q_PROPERTY(int familyDevices READ familyDevices NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    // NoAccount: no one is signed in.
    enum class AccountState { Loading, NoAccount, Account, Failed };
    Q_ENUM(AccountState)

    explicit SettingsViewModel(QObject* parent = nullptr);

    SettingsPort* port() const { return port_; }
    void setPort(SettingsPort* port);
    bool accountTab() const { return accountTab_; }
    void setAccountTab(bool accountTab);
    QString title() const;
    AccountState accountState() const;
    QString email() const;
    QString initial() const;
    QString syncLine() const;
    QString syncMessage() const;
    bool signedIn() const;
    bool cloudSync() const;
    QString role() const;
    QString themeMode() const;
    QString versionLine() const;
    int familyDevices() const;
    bool busy() const { return operation_.busy(); }
    // In the current language, from the counts read when the question was asked.
    QString signOutBody() const;

    Q_INVOKABLE void setCloudSync(bool enabled);
    // Reads the account's profile again after it failed.
    Q_INVOKABLE void retryAccount();
    // A role pill: the current one does nothing; another asks first (askRole).
    Q_INVOKABLE void tapRole(const QString& role);
    Q_INVOKABLE void confirmRole(const QString& role);
    Q_INVOKABLE void selectTheme(const QString& mode);
    // The sign-out button: the exit guard first (guardRefused), then the
    // confirmation (askSignOut).
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void confirmSignOut();

    QCoro::Task<void> askSignOutAsync();
    QCoro::Task<void> confirmSignOutAsync();

signals:
    void changed();
    void askRole(const QString& role, const QString& title);
    void guardRefused(const QString& title, const QString& body);
    void askSignOut();

private:
    QPointer<SettingsPort> port_;
    bool accountTab_ = true;
    ui::Operation operation_{this, [this] { emit changed(); }};
    AccountWipeCounts wipe_;
    int wipeBreath_ = 0;
    bool wipeCloud_ = false;
};

// The account deletion page.
class DeleteAccountViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::SettingsPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool supervised READ supervised NOTIFY changed)
    Q_PROPERTY(QString supervisedBody READ supervisedBody NOTIFY changed)
    Q_PROPERTY(bool hasPassword READ hasPassword NOTIFY changed)
    Q_PROPERTY(QString fieldLabel READ fieldLabel NOTIFY changed)
    Q_PROPERTY(QString fieldHint READ fieldHint NOTIFY changed)
    Q_PROPERTY(QString fieldHelp READ fieldHelp NOTIFY changed)

public:
    explicit DeleteAccountViewModel(QObject* parent = nullptr);

    SettingsPort* port() const { return port_; }
    void setPort(SettingsPort* port);
    bool busy() const { return operation_.busy(); }
    QString errorMessage() const { return errorMessage_; }
    bool supervised() const { return supervisedCount_.has_value(); }
    QString supervisedBody() const;
    bool hasPassword() const;
    QString fieldLabel() const;
    QString fieldHint() const;
    QString fieldHelp() const;

    // The proof field's validation: its error text, or "".
    Q_INVOKABLE QString validateProof(const QString& proof) const;
    // The button or the enter key, once the field validated: the exit guard
    // (guardRefused), then the confirmation (askConfirm).
    Q_INVOKABLE void start();
    // The confirmation answered yes: deletes with the proof as typed.
    Q_INVOKABLE void confirm(const QString& proof);

    QCoro::Task<void> confirmAsync(QString proof);

signals:
    void changed();
    void guardRefused(const QString& title, const QString& body);
    void askConfirm();
    // Deleted: the page closes.
    void done();

private:
    QPointer<SettingsPort> port_;
    ui::Operation operation_{this, [this] { emit changed(); }};
    QString errorMessage_;
    std::optional<long long> supervisedCount_;
};

// The suggestion sheet.
class FeedbackViewModel : public ui::SheetViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::SettingsPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool withComment READ withComment WRITE setWithComment NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString titleHint READ titleHint NOTIFY changed)

public:
    explicit FeedbackViewModel(QObject* parent = nullptr);

    SettingsPort* port() const { return port_; }
    void setPort(SettingsPort* port);
    bool withComment() const { return withComment_; }
    void setWithComment(bool withComment);
    bool busy() const { return operation_.busy(); }
    QString errorMessage() const { return operation_.error(); }
    QString titleHint() const;

    Q_INVOKABLE QString validateTitle(const QString& title) const;
    // The comment held to its limit of characters (graphemes).
    Q_INVOKABLE QString limitComment(const QString& comment) const;
    Q_INVOKABLE QString counter(const QString& comment) const;
    Q_INVOKABLE void send(const QString& title, const QString& comment);

    QCoro::Task<void> sendAsync(QString title, QString comment);

signals:
    void changed();
    void sent();

protected:
    void resetForOpening() override;

private:
    QPointer<SettingsPort> port_;
    bool withComment_ = false;
    ui::Operation operation_{this, [this] { emit changed(); }};
};

}  // namespace murvello
