/*
 * Hands the composed app's objects to QML as a table of nullable pointers, one table for each
 * engine. C++ reaches the table through of() and QML through create(), and both must end at the
 * same instance, or the screens would read pointers nobody set. The composition fills it through
 * the setters, even after QML has loaded, and the notify signals make bindings that first read
 * null read again. The pointers do not keep their objects alive, so clear() has to run before
 * those objects are destroyed.
 */
#pragma once

// What the screens read of the composed app, one typed property per object,
// as the QML singleton `AppContext` of each engine. A misspelt name is an
// error the engine reports, where a context property read as undefined; an
// object not given (a screen loaded alone in a test, or before the
// composition ends) reads null. QML only reads them: C++ sets each through
// its setter, and a QML assignment is refused by the engine.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Qt's own classes, declared outside the namespace: inside murvello these lines would declare new,
// unrelated types that no real engine pointer converts to.
class QJSEngine;
class QQmlEngine;

namespace murvello {

// Declared only, so that what sets or reads the context does not compile every
// port's header with it; moc's output includes them, where each property's
// type must be complete.
class AppRouter;
class AppShell;
class AuthPort;
class BlockingServices;
class HomeViewModel;
class KidBlockPort;
class KidGuardianPort;
class KidHomePort;
class KidPairingPort;
class KidUsageRowPort;
class OnboardingPort;
class PermissionRequests;
class PinPort;
class ProtectionPort;
class QmlRootNavigator;
class SettingsPort;
class TasksPort;
class UpdateCardModel;
class UsageConsentPort;
class UsageReportsAccess;
namespace guardian {
// Nested to match where the class is defined; declared directly in murvello it would be a
// different type from the murvello::guardian::GuardianPort used below.
class GuardianPort;
}
namespace platform {
class WindowControls;
}

// The order of the properties is a rule, not a matter of taste: app_context_test compares it with
// the order in which clear() nulls them and requires appRouter to be last. A new property
// therefore goes above appRouter, with its own getter, setter, signal and member, and is nulled at
// the same place in clear(). The composition must also set it, since the same test expects no
// property to read null in a composed app.
class AppContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("features/auth/auth_port.h")
    Q_MOC_INCLUDE("features/blocking/blocking_services.h")
    Q_MOC_INCLUDE("features/guardian/guardian_port.h")
    Q_MOC_INCLUDE("features/home/home_view_model.h")
    Q_MOC_INCLUDE("features/kid/kid_block_view_model.h")
    Q_MOC_INCLUDE("features/kid/kid_guardian_view_model.h")
    Q_MOC_INCLUDE("features/kid/kid_home_port.h")
    Q_MOC_INCLUDE("features/kid/kid_pairing_port.h")
    Q_MOC_INCLUDE("features/kid/kid_usage_row.h")
    Q_MOC_INCLUDE("features/onboarding/onboarding_port.h")
    Q_MOC_INCLUDE("features/permissions/permission_requests.h")
    Q_MOC_INCLUDE("features/permissions/usage_consent_view_model.h")
    Q_MOC_INCLUDE("features/pin/pin_port.h")
    Q_MOC_INCLUDE("features/protection/protection_port.h")
    Q_MOC_INCLUDE("features/settings/settings_port.h")
    Q_MOC_INCLUDE("features/settings/update_card_model.h")
    Q_MOC_INCLUDE("features/stats/stats_view_model.h")
    Q_MOC_INCLUDE("features/tasks/tasks_port.h")
    Q_MOC_INCLUDE("navigation/app_router.h")
    Q_MOC_INCLUDE("navigation/root_navigator.h")
    Q_MOC_INCLUDE("platform/desktop_window.h")
    Q_MOC_INCLUDE("shell/app_shell.h")
    Q_PROPERTY(murvello::AppShell* appShell READ appShell NOTIFY appShellChanged)
    Q_PROPERTY(murvello::platform::WindowControls* windowControls READ windowControls NOTIFY windowControlsChanged)
    Q_PROPERTY(murvello::QmlRootNavigator* rootNavigator READ rootNavigator NOTIFY rootNavigatorChanged)
    Q_PROPERTY(murvello::TasksPort* tasksPort READ tasksPort NOTIFY tasksPortChanged)
    Q_PROPERTY(murvello::BlockingServices* blocking READ blocking NOTIFY blockingChanged)
    Q_PROPERTY(murvello::ProtectionPort* protection READ protection NOTIFY protectionChanged)
    Q_PROPERTY(murvello::AuthPort* authPort READ authPort NOTIFY authPortChanged)
    Q_PROPERTY(murvello::PermissionRequests* permissionRequests READ permissionRequests NOTIFY permissionRequestsChanged)
    Q_PROPERTY(murvello::OnboardingPort* onboardingPort READ onboardingPort NOTIFY onboardingPortChanged)
    Q_PROPERTY(murvello::PinPort* pinPort READ pinPort NOTIFY pinPortChanged)
    Q_PROPERTY(murvello::guardian::GuardianPort* guardianPort READ guardianPort NOTIFY guardianPortChanged)
    Q_PROPERTY(murvello::KidPairingPort* kidPairingPort READ kidPairingPort NOTIFY kidPairingPortChanged)
    Q_PROPERTY(murvello::KidHomePort* kidHomePort READ kidHomePort NOTIFY kidHomePortChanged)
    Q_PROPERTY(murvello::KidUsageRowPort* kidUsagePort READ kidUsagePort NOTIFY kidUsagePortChanged)
    Q_PROPERTY(murvello::KidGuardianPort* kidGuardianPort READ kidGuardianPort NOTIFY kidGuardianPortChanged)
    Q_PROPERTY(murvello::KidBlockPort* kidBlockPort READ kidBlockPort NOTIFY kidBlockPortChanged)
    Q_PROPERTY(murvello::UsageConsentPort* usageConsentPort READ usageConsentPort NOTIFY usageConsentPortChanged)
    Q_PROPERTY(murvello::SettingsPort* settingsPort READ settingsPort NOTIFY settingsPortChanged)
    Q_PROPERTY(murvello::UsageReportsAccess* usageReports READ usageReports NOTIFY usageReportsChanged)
    Q_PROPERTY(murvello::HomeViewModel* homeState READ homeState NOTIFY homeStateChanged)
    Q_PROPERTY(murvello::UpdateCardModel* updateCard READ updateCard NOTIFY updateCardChanged)
    Q_PROPERTY(murvello::AppRouter* appRouter READ appRouter NOTIFY appRouterChanged)

public:
    // The instance of `engine`, made on first use and owned by it: C++ sets
    // what QML reads through this same object.
    static AppContext* of(QQmlEngine* engine);
    // QML's way to the instance of its engine.
    static AppContext* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // The getters return plain pointers that may be null, before the composition, after clear() or
    // once the object is gone, so a C++ caller checks the result and does not keep it. Types are
    // written with their full namespace, as in the Q_PROPERTY lines, because moc takes type names
    // as they are spelled.
    murvello::AppShell* appShell() const;
    // The setters store into a QPointer, which does not own its object: the caller still has to
    // keep the object alive for as long as the screens need it.
    void setAppShell(murvello::AppShell* value);
    murvello::platform::WindowControls* windowControls() const;
    void setWindowControls(murvello::platform::WindowControls* value);
    murvello::QmlRootNavigator* rootNavigator() const;
    void setRootNavigator(murvello::QmlRootNavigator* value);
    murvello::TasksPort* tasksPort() const;
    void setTasksPort(murvello::TasksPort* value);
    murvello::BlockingServices* blocking() const;
    void setBlocking(murvello::BlockingServices* value);
    murvello::ProtectionPort* protection() const;
    void setProtection(murvello::ProtectionPort* value);
    murvello::AuthPort* authPort() const;
    void setAuthPort(murvello::AuthPort* value);
    murvello::PermissionRequests* permissionRequests() const;
    void setPermissionRequests(murvello::PermissionRequests* value);
    murvello::OnboardingPort* onboardingPort() const;
    void setOnboardingPort(murvello::OnboardingPort* value);
    murvello::PinPort* pinPort() const;
    void setPinPort(murvello::PinPort* value);
    murvello::guardian::GuardianPort* guardianPort() const;
    void setGuardianPort(murvello::guardian::GuardianPort* value);
    murvello::KidPairingPort* kidPairingPort() const;
    void setKidPairingPort(murvello::KidPairingPort* value);
    murvello::KidHomePort* kidHomePort() const;
    void setKidHomePort(murvello::KidHomePort* value);
    // QML looks up the property name, not the class name: this KidUsageRowPort is read as
    // AppContext.kidUsagePort, while AppContext.kidUsageRowPort would read undefined.
    murvello::KidUsageRowPort* kidUsagePort() const;
    void setKidUsagePort(murvello::KidUsageRowPort* value);
    murvello::KidGuardianPort* kidGuardianPort() const;
    void setKidGuardianPort(murvello::KidGuardianPort* value);
    murvello::KidBlockPort* kidBlockPort() const;
    void setKidBlockPort(murvello::KidBlockPort* value);
    murvello::UsageConsentPort* usageConsentPort() const;
    void setUsageConsentPort(murvello::UsageConsentPort* value);
    murvello::SettingsPort* settingsPort() const;
    void setSettingsPort(murvello::SettingsPort* value);
    murvello::UsageReportsAccess* usageReports() const;
    void setUsageReports(murvello::UsageReportsAccess* value);
    murvello::HomeViewModel* homeState() const;
    void setHomeState(murvello::HomeViewModel* value);
    murvello::UpdateCardModel* updateCard() const;
    void setUpdateCard(murvello::UpdateCardModel* value);
    murvello::AppRouter* appRouter() const;
    // In app_context_test a binding to AppContext.appRouter reads null at first, reads &router
    // after setAppRouter(&router), and reads null again after clear(), with no reload of the QML
    // object.
    void setAppRouter(murvello::AppRouter* value);

    // Every property to null, in the order they are declared (the router
    // last), so that what still reads them finds nothing before the objects
    // behind them go.
    void clear();

signals:
    // The signals carry no value: a receiver reads the property back, so the member must hold its
    // new pointer before the signal goes out. Each property keeps a signal of its own, because the
    // recorder in app_context_test finds the property by its signal's index, and a shared one
    // would match several names at once.
    void appShellChanged();
    void windowControlsChanged();
    void rootNavigatorChanged();
    void tasksPortChanged();
    void blockingChanged();
    void protectionChanged();
    void authPortChanged();
    void permissionRequestsChanged();
    void onboardingPortChanged();
    void pinPortChanged();
    void guardianPortChanged();
    void kidPairingPortChanged();
    void kidHomePortChanged();
    void kidUsagePortChanged();
    void kidGuardianPortChanged();
    void kidBlockPortChanged();
    void usageConsentPortChanged();
    void settingsPortChanged();
    void usageReportsChanged();
    void homeStateChanged();
    void updateCardChanged();
    // Last to go out in clear(), so bindings evaluated again by the earlier signals can still find
    // the router.
    void appRouterChanged();

private:
    // Private and with no default parent, so the QML engine cannot construct the singleton itself
    // and has to call create(). A public default constructor would let QML hold an instance that
    // C++ never fills.
    explicit AppContext(QObject* parent);

    // A QPointer starts null and returns to null when its object is destroyed, so the getters
    // cannot hand out a dangling pointer. That reset emits no notify signal, though, and bindings
    // are not evaluated again because of it, which is why the orderly end goes through clear().
    QPointer<murvello::AppShell> appShell_;
    QPointer<murvello::platform::WindowControls> windowControls_;
    QPointer<murvello::QmlRootNavigator> rootNavigator_;
    QPointer<murvello::TasksPort> tasksPort_;
    QPointer<murvello::BlockingServices> blocking_;
    QPointer<murvello::ProtectionPort> protection_;
    QPointer<murvello::AuthPort> authPort_;
    QPointer<murvello::PermissionRequests> permissionRequests_;
    QPointer<murvello::OnboardingPort> onboardingPort_;
    QPointer<murvello::PinPort> pinPort_;
    QPointer<murvello::guardian::GuardianPort> guardianPort_;
    QPointer<murvello::KidPairingPort> kidPairingPort_;
    QPointer<murvello::KidHomePort> kidHomePort_;
    QPointer<murvello::KidUsageRowPort> kidUsagePort_;
    QPointer<murvello::KidGuardianPort> kidGuardianPort_;
    QPointer<murvello::KidBlockPort> kidBlockPort_;
    QPointer<murvello::UsageConsentPort> usageConsentPort_;
    QPointer<murvello::SettingsPort> settingsPort_;
    QPointer<murvello::UsageReportsAccess> usageReports_;
    QPointer<murvello::HomeViewModel> homeState_;
    QPointer<murvello::UpdateCardModel> updateCard_;
    QPointer<murvello::AppRouter> appRouter_;
};

}  // namespace murvello
