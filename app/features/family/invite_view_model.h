#pragma once

// The invite screen (a code for a new person, by name) and the pair-device
// sheet (a code for a new child, or a fresh code for a child already in the
// family): the request with its busy flag and error text, the code shown and
// the copy step. Each issued code replaces the one shown.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "core/contracts/family_values.h"
#include "features/guardian/guardian_port.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"

namespace murvello::family {

class InviteViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    // The pair-device sheet rather than the invite screen.
    Q_PROPERTY(bool sheet READ sheet WRITE setSheet NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasInvite READ hasInvite NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(QString codeSemantics READ codeSemantics NOTIFY changed)
    // A date, or null without a known expiry.
    Q_PROPERTY(QVariant expiresAt READ expiresAt NOTIFY changed)
    // "" without a known expiry.
    Q_PROPERTY(QString validUntil READ validUntil NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool showNameField READ showNameField NOTIFY changed)
    Q_PROPERTY(QString existingText READ existingText NOTIFY changed)
    // {memberId, name, label} per dependent who can pair another device.
    Q_PROPERTY(murvello::ValueRowsModel* pairAgain READ pairAgain CONSTANT)

public:
    explicit InviteViewModel(QObject* parent = nullptr);
    ~InviteViewModel() override;

    guardian::GuardianPort* port() const { return port_; }
    void setPort(guardian::GuardianPort* port);
    bool sheet() const { return sheet_; }
    void setSheet(bool sheet);
    bool busy() const { return operation_.busy(); }
    QString errorText() const { return operation_.error(); }
    bool hasInvite() const { return invite_.has_value(); }
    QString code() const { return invite_ ? invite_->code : QString(); }
    QString codeSemantics() const;
    QVariant expiresAt() const;
    QString validUntil() const;
    QString buttonLabel() const;
    bool showNameField() const { return !sheet_ || existingName_.isEmpty(); }
    QString existingText() const;
    ValueRowsModel* pairAgain() const { return pairAgain_; }

    // The field's message, "" when the name is accepted.
    Q_INVOKABLE QString validateName(const QString& name) const;
    // A code for a new person under the trimmed name (the caller has validated it).
    Q_INVOKABLE void generate(const QString& name);
    // A fresh code for a member already in the family.
    Q_INVOKABLE void generateFor(const QString& memberId, const QString& name);
    Q_INVOKABLE void copy();

    QCoro::Task<void> requestAsync(QString name, std::optional<QString> memberId, QString existingName);

signals:
    void changed();
    // A snack message.
    void message(const QString& text);

private:
    void run(QString name, std::optional<QString> memberId, QString existingName);
    QVariantList pairAgainRows() const;

    QPointer<guardian::GuardianPort> port_;
    std::shared_ptr<guardian::FamilyMembersHolder> members_;
    QMetaObject::Connection membersChanged_;
    bool sheet_ = false;
    ui::Operation operation_{this, [this] { emit changed(); }};
    std::optional<FamilyInvite> invite_;
    QString existingName_;
    ValueRowsModel* pairAgain_;
};

}  // namespace murvello::family
