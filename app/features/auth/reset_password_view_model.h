#pragma once

// The new-password screen after a recovery link: one field, its strength,
// one save, back to sign-in.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "features/auth/auth_port.h"
#include "navigation/app_router.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class ResetPasswordViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::AuthPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(murvello::AppRouter* router READ router WRITE setRouter NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString strength READ strength NOTIFY changed)

public:
    explicit ResetPasswordViewModel(QObject* parent = nullptr);

    AuthPort* port() const { return port_; }
    void setPort(AuthPort* port);
    AppRouter* router() const { return router_; }
    void setRouter(AppRouter* router);
    bool busy() const { return operation_.busy(); }
    QString errorMessage() const { return errorMessage_; }
    QString strength() const { return strength_; }

    Q_INVOKABLE void passwordEdited(const QString& password);
    // A second press while the request runs is ignored.
    Q_INVOKABLE void save(const QString& password);
    // Always to sign-in, whatever came before.
    Q_INVOKABLE void back();

    QCoro::Task<void> saveAsync(QString password);

signals:
    void changed();

private:
    QPointer<AuthPort> port_;
    QPointer<AppRouter> router_;
    ui::Operation operation_{this, [this] { emit changed(); }};
    QString errorMessage_;
    QString strength_;
};

}  // namespace murvello
