#pragma once

// The pairing wizard: the guardian's code, the device permissions, the
// child's name and year, the ready summary, and the leave-with-PIN panel of a
// computer that left its family. The step follows the stored link, so a
// restart resumes where the services left off. One action runs at a time;
// busy clears whatever the action's outcome.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"
#include "features/kid/kid_pairing_port.h"
#include "features/kid/kid_screen_rules.h"

namespace murvello {

class KidPairingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidPairingPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(View view READ view NOTIFY changed)
    Q_PROPERTY(int stepNumber READ stepNumber NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    // Code step.
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    // {text} per box of the six, keyed by place.
    Q_PROPERTY(murvello::ValueRowsModel* codeBoxes READ codeBoxes CONSTANT)
    Q_PROPERTY(QString leftNotice READ leftNotice NOTIFY changed)
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY changed)
    // Permissions step: rows of {permission, title, body, granted, value}.
    Q_PROPERTY(murvello::ValueRowsModel* permissionRows READ permissionRows CONSTANT)
    Q_PROPERTY(PermissionsState permissionsState READ permissionsState NOTIFY changed)
    Q_PROPERTY(QString handOffNotice READ handOffNotice NOTIFY changed)
    Q_PROPERTY(bool windows READ windows NOTIFY changed)
    // Profile and ready steps.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(int grade READ grade WRITE setGrade NOTIFY changed)
    // {text} per line of the ready step.
    Q_PROPERTY(murvello::ValueRowsModel* summary READ summary CONSTANT)
    // Leave panel.
    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY changed)
    Q_PROPERTY(QString leaveError READ leaveError NOTIFY changed)

public:
    // Failed: the status could not be read. Members differ from View's: QML reads them unscoped.
    enum class PermissionsState { PermissionsLoading, PermissionsFailed, PermissionsReady };
    Q_ENUM(PermissionsState)

    // Leave: the guardian's PIN is asked before this computer leaves the family.
    enum class View { Code, Permissions, Profile, Ready, Leave };
    Q_ENUM(View)

    explicit KidPairingViewModel(QObject* parent = nullptr);

    KidPairingPort* port() const { return port_; }
    void setPort(KidPairingPort* port);

    KidWizardStep step() const;
    View view() const;
    int stepNumber() const { return static_cast<int>(step()) + 1; }
    bool busy() const { return operation_.busy(); }
    bool canGoBack() const;
    QString title() const;
    QString body() const;
    QString buttonLabel() const;
    bool buttonEnabled() const;
    QString hint() const;
    QString caption() const;

    QString code() const { return code_; }
    void setCode(const QString& code);
    ValueRowsModel* codeBoxes() { return &codeBoxes_; }
    QString leftNotice() const;
    QString errorLine() const;

    ValueRowsModel* permissionRows() { return &permissionRows_; }
    PermissionsState permissionsState() const;
    int missingPermissions() const;
    QString handOffNotice() const;
    bool windows() const { return port_ && port_->windows(); }

    QString name() const { return name_; }
    void setName(const QString& name);
    int grade() const { return grade_.value_or(0); }
    void setGrade(int grade);
    ValueRowsModel* summary() { return &summary_; }

    QString pin() const { return pin_; }
    void setPin(const QString& pin);
    QString leaveError() const { return leaveError_; }

    // After the permission status failed: reads it again.
    Q_INVOKABLE void retryPermissions();
    // The footer button of the view shown.
    Q_INVOKABLE void primary();
    Q_INVOKABLE void back();
    Q_INVOKABLE void requestPermission(int permission);

    QCoro::Task<void> connectAsync();
    QCoro::Task<void> saveProfileAsync();
    QCoro::Task<void> startAsync();
    QCoro::Task<void> leaveAsync();
    QCoro::Task<void> requestPermissionAsync(EnforcementPermission permission);

signals:
    void changed();
    // The wizard is done: the kid home takes over.
    void finished();
    // Back from the code step on an unsupervised device.
    void leaveToOnboarding();
    // A short message at the bottom of the screen.
    void message(const QString& text);

private:
    std::vector<ValueRow> permissionRowsNow() const;
    std::vector<ValueRow> codeBoxRows() const;
    std::vector<ValueRow> summaryRows() const;
    QPointer<KidPairingPort> port_;
    QString code_;
    QString name_;
    QString pin_;
    std::optional<int> grade_;
    std::optional<KidWizardStep> chosen_;
    ui::Operation operation_{this, [this] { emit changed(); }};
    std::optional<KidPairingError> pairingError_;
    std::optional<QString> handOffError_;
    QString leaveError_;
    ValueRowsModel permissionRows_{{"permission", "title", "body", "granted", "tappable", "value"}};
    ValueRowsModel codeBoxes_{{"text"}};
    ValueRowsModel summary_{{"text"}};
};

}  // namespace murvello
