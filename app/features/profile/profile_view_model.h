#pragma once

// The personal Profile tab: who is signed in, the credit, the rows that lead
// to the settings, the update, the suggestion and the theme, and the version.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "core/contracts/account_values.h"
#include "features/settings/settings_port.h"

namespace murvello {

// The header's title: the display name trimmed, else the e-mail.
QString profileTitleOf(const AccountProfile& account);

class ProfileViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::SettingsPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY changed)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
    Q_PROPERTY(QString badge READ badge NOTIFY changed)
    // The e-mail under the title, "" when it is the title.
    Q_PROPERTY(QString emailLine READ emailLine NOTIFY changed)
    Q_PROPERTY(QString creditLabel READ creditLabel NOTIFY changed)
    Q_PROPERTY(QString creditSemantics READ creditSemantics NOTIFY changed)
    Q_PROPERTY(bool updateVisible READ updateVisible NOTIFY changed)
    Q_PROPERTY(QString updateDetail READ updateDetail NOTIFY changed)
    Q_PROPERTY(bool suggestionEnabled READ suggestionEnabled NOTIFY changed)
    Q_PROPERTY(QString suggestionDetail READ suggestionDetail NOTIFY changed)
    Q_PROPERTY(bool suggestionSent READ suggestionSent NOTIFY changed)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(QString modeDetail READ modeDetail NOTIFY changed)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)

public:
    explicit ProfileViewModel(QObject* parent = nullptr);

    SettingsPort* port() const { return port_; }
    void setPort(SettingsPort* port);
    bool hasAccount() const;
    QString headerTitle() const;
    QString badge() const;
    QString emailLine() const;
    QString creditLabel() const;
    QString creditSemantics() const;
    bool updateVisible() const;
    QString updateDetail() const;
    bool suggestionEnabled() const;
    QString suggestionDetail() const;
    bool suggestionSent() const { return sent_; }
    QString themeMode() const;
    QString modeDetail() const;
    QString versionLine() const;

    Q_INVOKABLE void selectTheme(const QString& mode);
    // The suggestion sheet answered that it sent one.
    Q_INVOKABLE void markSent();

signals:
    void changed();

private:
    QPointer<SettingsPort> port_;
    bool sent_ = false;
};

}  // namespace murvello
