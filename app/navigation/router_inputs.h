#pragma once

// The app state the router's redirect reads, as objects that announce their
// changes: the live one over the app's state holders, and a fixed one whose
// values are set directly (tests, rendered pictures).

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/store/family_cache_rows.h"
#include "navigation/router_redirect.h"

namespace murvello {

class AuthService;
class AppliedDocumentHolder;
class KidLinkController;
class SettingsControllers;
namespace backend {
struct AuthSession;
}

QString toName(SelfGuardianStatus status);

// A source of the redirect's inputs whose changed() follows every change of
// any of them (never the initial values): the router re-runs its redirect then.
class RedirectInputsObject : public QObject, public RedirectInputsSource {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

signals:
    void changed();
};

// Inputs set property by property. Names as stored: "own", "resp", "kid";
// applied mode "personal", "parental" or empty for none; self guardian
// "unknown", "activeGuardian", "other".
class FixedRedirectInputs : public RedirectInputsObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool onboardingCompleted MEMBER onboardingCompleted_ NOTIFY changed)
    Q_PROPERTY(QString deviceRole MEMBER deviceRole_ NOTIFY changed)
    Q_PROPERTY(QString appliedMode MEMBER appliedMode_ NOTIFY changed)
    Q_PROPERTY(bool kidProfile MEMBER kidProfile_ NOTIFY changed)
    Q_PROPERTY(bool kidSetupDone MEMBER kidSetupDone_ NOTIFY changed)
    Q_PROPERTY(QString selfGuardian MEMBER selfGuardian_ NOTIFY changed)
    Q_PROPERTY(bool signedIn MEMBER signedIn_ NOTIFY changed)

public:
    using RedirectInputsObject::RedirectInputsObject;
    RedirectInputs current() const override;

private:
    bool onboardingCompleted_ = false;
    QString deviceRole_ = QStringLiteral("own");
    QString appliedMode_;
    bool kidProfile_ = false;
    bool kidSetupDone_ = false;
    QString selfGuardian_ = QStringLiteral("unknown");
    bool signedIn_ = false;
};

// Whether the signed-in user is an active guardian of a family, from the
// authentication session and the user's locally cached member rows.
class SelfGuardianStatusHolder : public QObject {
    Q_OBJECT

public:
    // Starts the deliveries of one user's member rows until the subscription goes.
    using MembershipWatch = std::function<Subscription(const QString& userId, QObject* receiver,
                                                       std::function<void(const QList<CachedMember>&)> onRows,
                                                       std::function<void(std::exception_ptr)> onError)>;

    // `currentUserId` (optional) stands in for the session stream's first
    // value when that stream announces only changes.
    SelfGuardianStatusHolder(Stream<std::optional<backend::AuthSession>> sessions, MembershipWatch watch,
                             std::function<std::optional<QString>()> currentUserId = {}, QObject* parent = nullptr);

    SelfGuardianStatus status() const { return status_; }
    // The session stream has delivered: until then the user is not known.
    bool sessionKnown() const { return sessionKnown_; }
    bool hasSession() const { return hasSession_; }

signals:
    // The status changed.
    void changed();
    // Signed in or out: the status may read the same before and after.
    void sessionChanged();

private:
    struct Rows {
        Subscription subscription;
        std::optional<QList<CachedMember>> rows;
        bool failed = false;
    };
    void onUser(const std::optional<QString>& userId);
    void recompute();

    MembershipWatch watch_;
    Subscription sessions_;
    bool sessionKnown_ = false;
    bool hasSession_ = false;
    QString userId_;
    // One stream per user id, kept once created.
    QHash<QString, std::shared_ptr<Rows>> rowsByUser_;
    SelfGuardianStatus status_ = SelfGuardianStatus::unknown;
};

// The redirect's inputs read from the app's state holders.
class LiveRedirectInputs : public RedirectInputsObject {
    Q_OBJECT

public:
    LiveRedirectInputs(std::shared_ptr<SettingsControllers> settings, std::shared_ptr<AppliedDocumentHolder> applied,
                       std::shared_ptr<KidLinkController> kidLink, std::shared_ptr<SelfGuardianStatusHolder> self,
                       std::shared_ptr<AuthService> auth, QObject* parent = nullptr);

    RedirectInputs current() const override;

private:
    void recheck();

    std::shared_ptr<SettingsControllers> settings_;
    std::shared_ptr<AppliedDocumentHolder> applied_;
    std::shared_ptr<KidLinkController> kidLink_;
    std::shared_ptr<SelfGuardianStatusHolder> self_;
    std::shared_ptr<AuthService> auth_;
    RedirectInputs last_;
};

bool operator==(const RedirectInputs& a, const RedirectInputs& b);

extern const state::Provider<std::shared_ptr<SelfGuardianStatusHolder>> selfGuardianStatusProvider;
extern const state::Provider<std::shared_ptr<LiveRedirectInputs>> routerInputsProvider;

}  // namespace murvello
