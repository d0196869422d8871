#pragma once

// The guardian's Profile tab: who is signed in, the children's devices and the
// children still waiting for their first connection, and the ways to add a
// device (creating the family first when there is none), to the account, to a
// suggestion and to the theme.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "features/guardian/guardian_port.h"
#include "ui/value_rows_model.h"
#include "features/settings/settings_port.h"

namespace murvello::family {

class GuardianProfileViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(murvello::SettingsPort* settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(QString headerName READ headerName NOTIFY changed)
    Q_PROPERTY(QString badge READ badge NOTIFY changed)
    // "" without an e-mail.
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString countLabel READ countLabel NOTIFY changed)
    Q_PROPERTY(bool devicesLoading READ devicesLoading NOTIFY changed)
    Q_PROPERTY(bool devicesFailed READ devicesFailed NOTIFY changed)
    Q_PROPERTY(murvello::ValueRowsModel* deviceRows READ deviceRows CONSTANT)
    // {key, name, letter} per member still waiting for a device.
    Q_PROPERTY(murvello::ValueRowsModel* pendingRows READ pendingRows CONSTANT)
    Q_PROPERTY(bool suggestionSent READ suggestionSent NOTIFY changed)
    Q_PROPERTY(QString suggestionDetail READ suggestionDetail NOTIFY changed)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(QString modeDetail READ modeDetail NOTIFY changed)

public:
    explicit GuardianProfileViewModel(QObject* parent = nullptr);
    ~GuardianProfileViewModel() override;

    guardian::GuardianPort* port() const { return port_; }
    void setPort(guardian::GuardianPort* port);
    SettingsPort* settings() const { return settings_; }
    void setSettings(SettingsPort* settings);

    QString headerName() const;
    QString badge() const;
    QString email() const;
    QString countLabel() const;
    bool devicesLoading() const;
    bool devicesFailed() const;
    // The family's devices could not be read: listen to them anew.
    Q_INVOKABLE void retryDevices();
    ValueRowsModel* deviceRows() const { return deviceRows_; }
    ValueRowsModel* pendingRows() const { return pendingRows_; }
    bool suggestionSent() const { return sent_; }
    QString suggestionDetail() const;
    QString themeMode() const;
    QString modeDetail() const;

    Q_INVOKABLE void openDevice(const QString& deviceId);
    Q_INVOKABLE void openAccount();
    // The add-device flow: an account, then the family, then the pair-device sheet.
    Q_INVOKABLE void addDevice();
    // The suggestion flow: an account, then the feedback sheet.
    Q_INVOKABLE void suggest();
    // The sign-in page this screen opened has closed.
    Q_INVOKABLE void signInClosed();
    // The create-family page opened by the add-device flow has closed.
    Q_INVOKABLE void createFamilyClosed(bool created);
    // The feedback sheet answered that it sent the suggestion.
    Q_INVOKABLE void markSent();
    Q_INVOKABLE void selectTheme(const QString& mode);

signals:
    void changed();
    void pushRequested(const QString& location);
    void openCreateFamily();
    void openPairSheet();
    void openFeedback();

private:
    void updateLists();

    ValueRowsModel* deviceRows_;
    ValueRowsModel* pendingRows_;
    enum class Flow { none, addDevice, suggest };

    void requireAccount(Flow flow);
    void proceed(Flow flow);
    void withFamilyId();

    QPointer<guardian::GuardianPort> port_;
    QPointer<SettingsPort> settings_;
    std::shared_ptr<guardian::FamilyIdHolder> familyId_;
    QList<QMetaObject::Connection> connections_;
    QMetaObject::Connection waitingForFamilyId_;
    Flow waitingForSignIn_ = Flow::none;
    bool sent_ = false;
};

}  // namespace murvello::family
