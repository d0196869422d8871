#pragma once

// The family screen (every device of the family with its state, the members
// still without a device, creating a family and inviting a dependent) and the
// create-family page. Everything shown comes from the family's state holders
// and is recomputed whenever one of them changes.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "core/state/stream.h"
#include "features/guardian/guardian_port.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"

namespace murvello {
class RuleSetController;
class SignedInHolder;
}  // namespace murvello

namespace murvello::family {

// True when someone is signed in; an app without sign-in (local stand-ins)
// reads as signed in.
bool signedInOf(const guardian::GuardianPort& port);

class FamilyViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool membersLoading READ membersLoading NOTIFY changed)
    // The members could not be read: the load-failure block with its retry.
    Q_PROPERTY(bool membersFailed READ membersFailed NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool pinOn READ pinOn NOTIFY changed)
    Q_PROPERTY(QString pinLabel READ pinLabel NOTIFY changed)
    Q_PROPERTY(QString pinTone READ pinTone NOTIFY changed)
    Q_PROPERTY(bool showEmpty READ showEmpty NOTIFY changed)
    Q_PROPERTY(murvello::ValueRowsModel* deviceCards READ deviceCards CONSTANT)
    Q_PROPERTY(murvello::ValueRowsModel* pendingCards READ pendingCards CONSTANT)
    // "" while no primary button shows.
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)

public:
    // Loading: the family id is not known yet.
    enum class State { Loading, NoFamily, Members };
    Q_ENUM(State)

    explicit FamilyViewModel(QObject* parent = nullptr);
    ~FamilyViewModel() override;

    guardian::GuardianPort* port() const { return port_; }
    void setPort(guardian::GuardianPort* port);

    State state() const;
    bool membersLoading() const;
    bool membersFailed() const;
    bool signedIn() const;
    bool pinOn() const;
    QString pinLabel() const;
    QString pinTone() const { return pinOn() ? QStringLiteral("neutral") : QStringLiteral("caution"); }
    bool showEmpty() const;
    ValueRowsModel* deviceCards() const { return deviceCards_; }
    ValueRowsModel* pendingCards() const { return pendingCards_; }
    QString primaryLabel() const;

    // True when signed in; otherwise asks for the sign-in page and answers
    // false at once, without waiting for it.
    Q_INVOKABLE bool requireAccount();
    // The primary button: the create-family flow without a family, the
    // invite screen with one.
    Q_INVOKABLE void primary();
    Q_INVOKABLE void createFamily();
    // The device route of a card.
    Q_INVOKABLE void openDevice(const QString& deviceId);
    // Listens to the members anew after a failure.
    Q_INVOKABLE void retryMembers();

signals:
    void changed();
    // A route to push above the screen.
    void pushRequested(const QString& location);
    void openCreateFamily();
    void openInvite();

private:
    void bind();
    void updateLists();

    QPointer<guardian::GuardianPort> port_;
    ValueRowsModel* deviceCards_;
    ValueRowsModel* pendingCards_;
    std::shared_ptr<guardian::FamilyIdHolder> familyId_;
    std::shared_ptr<guardian::FamilyMembersHolder> members_;
    std::shared_ptr<RuleSetController> ownRuleSet_;
    std::shared_ptr<SignedInHolder> signedIn_;
    QList<QMetaObject::Connection> connections_;
};

// The create-family page: the name field's default and validation, and the
// creation with its busy flag and error text.
class CreateFamilyViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    using QObject::QObject;

    guardian::GuardianPort* port() const { return port_; }
    void setPort(guardian::GuardianPort* port);
    bool busy() const { return operation_.busy(); }
    QString errorText() const { return operation_.error(); }

    // "My family" or "Minha família" by the language in force.
    Q_INVOKABLE QString defaultName() const;
    // The field's message, "" when the name is accepted.
    Q_INVOKABLE QString validateName(const QString& name) const;
    // Creates the family with the trimmed name (the caller has validated it).
    Q_INVOKABLE void create(const QString& name);
    QCoro::Task<void> createAsync(QString name);

signals:
    void changed();
    // The family was created: the page closes with true.
    void created();

private:
    QPointer<guardian::GuardianPort> port_;
    ui::Operation operation_{this, [this] { emit changed(); }};
};

}  // namespace murvello::family
