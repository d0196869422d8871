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

#include "features/auth/auth_port.h"
#include "features/blocking/blocking_services.h"
#include "features/guardian/guardian_port.h"
#include "features/home/home_view_model.h"
#include "features/kid/kid_block_view_model.h"
#include "features/kid/kid_guardian_view_model.h"
#include "features/kid/kid_home_port.h"
#include "features/kid/kid_pairing_port.h"
#include "features/kid/kid_usage_row.h"
#include "features/onboarding/onboarding_port.h"
#include "features/permissions/permission_requests.h"
#include "features/permissions/usage_consent_view_model.h"
#include "features/pin/pin_port.h"
#include "features/protection/protection_port.h"
#include "features/settings/settings_port.h"
#include "features/settings/update_card_model.h"
#include "features/stats/stats_view_model.h"
#include "features/tasks/tasks_port.h"
#include "navigation/app_router.h"
#include "navigation/root_navigator.h"
#include "platform/desktop_window.h"
#include "shell/app_shell.h"

class QJSEngine;
class QQmlEngine;

namespace murvello {

class AppContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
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

    murvello::AppShell* appShell() const { return appShell_; }
    void setAppShell(murvello::AppShell* value);
    murvello::platform::WindowControls* windowControls() const { return windowControls_; }
    void setWindowControls(murvello::platform::WindowControls* value);
    murvello::QmlRootNavigator* rootNavigator() const { return rootNavigator_; }
    void setRootNavigator(murvello::QmlRootNavigator* value);
    murvello::TasksPort* tasksPort() const { return tasksPort_; }
    void setTasksPort(murvello::TasksPort* value);
    murvello::BlockingServices* blocking() const { return blocking_; }
    void setBlocking(murvello::BlockingServices* value);
    murvello::ProtectionPort* protection() const { return protection_; }
    void setProtection(murvello::ProtectionPort* value);
    murvello::AuthPort* authPort() const { return authPort_; }
    void setAuthPort(murvello::AuthPort* value);
    murvello::PermissionRequests* permissionRequests() const { return permissionRequests_; }
    void setPermissionRequests(murvello::PermissionRequests* value);
    murvello::OnboardingPort* onboardingPort() const { return onboardingPort_; }
    void setOnboardingPort(murvello::OnboardingPort* value);
    murvello::PinPort* pinPort() const { return pinPort_; }
    void setPinPort(murvello::PinPort* value);
    murvello::guardian::GuardianPort* guardianPort() const { return guardianPort_; }
    void setGuardianPort(murvello::guardian::GuardianPort* value);
    murvello::KidPairingPort* kidPairingPort() const { return kidPairingPort_; }
    void setKidPairingPort(murvello::KidPairingPort* value);
    murvello::KidHomePort* kidHomePort() const { return kidHomePort_; }
    void setKidHomePort(murvello::KidHomePort* value);
    murvello::KidUsageRowPort* kidUsagePort() const { return kidUsagePort_; }
    void setKidUsagePort(murvello::KidUsageRowPort* value);
    murvello::KidGuardianPort* kidGuardianPort() const { return kidGuardianPort_; }
    void setKidGuardianPort(murvello::KidGuardianPort* value);
    murvello::KidBlockPort* kidBlockPort() const { return kidBlockPort_; }
    void setKidBlockPort(murvello::KidBlockPort* value);
    murvello::UsageConsentPort* usageConsentPort() const { return usageConsentPort_; }
    void setUsageConsentPort(murvello::UsageConsentPort* value);
    murvello::SettingsPort* settingsPort() const { return settingsPort_; }
    void setSettingsPort(murvello::SettingsPort* value);
    murvello::UsageReportsAccess* usageReports() const { return usageReports_; }
    void setUsageReports(murvello::UsageReportsAccess* value);
    murvello::HomeViewModel* homeState() const { return homeState_; }
    void setHomeState(murvello::HomeViewModel* value);
    murvello::UpdateCardModel* updateCard() const { return updateCard_; }
    void setUpdateCard(murvello::UpdateCardModel* value);
    murvello::AppRouter* appRouter() const { return appRouter_; }
    void setAppRouter(murvello::AppRouter* value);

    // Every property to null, in the order they are declared (the router
    // last), so that what still reads them finds nothing before the objects
    // behind them go.
    void clear();

signals:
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
    void appRouterChanged();

private:
    explicit AppContext(QObject* parent);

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
