#include "shell/app_context.h"

#include <QQmlEngine>

namespace murvello {

namespace app_context {

// The name an engine's instance goes by among the engine's children.
const QString instanceName = QStringLiteral("murvelloAppContext");

template <typename T, typename Changed>
void assign(AppContext* context, QPointer<T>& slot, T* value, Changed changed) {
    if (slot.data() == value) return;
    slot = value;
    emit(context->*changed)();
}

}  // namespace app_context

AppContext::AppContext(QObject* parent) : QObject(parent) { setObjectName(app_context::instanceName); }

AppContext* AppContext::of(QQmlEngine* engine) {
    if (auto* found = engine->findChild<AppContext*>(app_context::instanceName, Qt::FindDirectChildrenOnly)) {
        return found;
    }
    auto* context = new AppContext(engine);
    // The engine's child: it goes with the engine, never with QML's garbage.
    QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    return context;
}

AppContext* AppContext::create(QQmlEngine* engine, QJSEngine*) { return of(engine); }

void AppContext::setAppShell(murvello::AppShell* value) { app_context::assign(this, appShell_, value, &AppContext::appShellChanged); }
void AppContext::setWindowControls(murvello::platform::WindowControls* value) { app_context::assign(this, windowControls_, value, &AppContext::windowControlsChanged); }
void AppContext::setRootNavigator(murvello::QmlRootNavigator* value) { app_context::assign(this, rootNavigator_, value, &AppContext::rootNavigatorChanged); }
void AppContext::setTasksPort(murvello::TasksPort* value) { app_context::assign(this, tasksPort_, value, &AppContext::tasksPortChanged); }
void AppContext::setBlocking(murvello::BlockingServices* value) { app_context::assign(this, blocking_, value, &AppContext::blockingChanged); }
void AppContext::setProtection(murvello::ProtectionPort* value) { app_context::assign(this, protection_, value, &AppContext::protectionChanged); }
void AppContext::setAuthPort(murvello::AuthPort* value) { app_context::assign(this, authPort_, value, &AppContext::authPortChanged); }
void AppContext::setPermissionRequests(murvello::PermissionRequests* value) { app_context::assign(this, permissionRequests_, value, &AppContext::permissionRequestsChanged); }
void AppContext::setOnboardingPort(murvello::OnboardingPort* value) { app_context::assign(this, onboardingPort_, value, &AppContext::onboardingPortChanged); }
void AppContext::setPinPort(murvello::PinPort* value) { app_context::assign(this, pinPort_, value, &AppContext::pinPortChanged); }
void AppContext::setGuardianPort(murvello::guardian::GuardianPort* value) { app_context::assign(this, guardianPort_, value, &AppContext::guardianPortChanged); }
void AppContext::setKidPairingPort(murvello::KidPairingPort* value) { app_context::assign(this, kidPairingPort_, value, &AppContext::kidPairingPortChanged); }
void AppContext::setKidHomePort(murvello::KidHomePort* value) { app_context::assign(this, kidHomePort_, value, &AppContext::kidHomePortChanged); }
void AppContext::setKidUsagePort(murvello::KidUsageRowPort* value) { app_context::assign(this, kidUsagePort_, value, &AppContext::kidUsagePortChanged); }
void AppContext::setKidGuardianPort(murvello::KidGuardianPort* value) { app_context::assign(this, kidGuardianPort_, value, &AppContext::kidGuardianPortChanged); }
void AppContext::setKidBlockPort(murvello::KidBlockPort* value) { app_context::assign(this, kidBlockPort_, value, &AppContext::kidBlockPortChanged); }
void AppContext::setUsageConsentPort(murvello::UsageConsentPort* value) { app_context::assign(this, usageConsentPort_, value, &AppContext::usageConsentPortChanged); }
void AppContext::setSettingsPort(murvello::SettingsPort* value) { app_context::assign(this, settingsPort_, value, &AppContext::settingsPortChanged); }
void AppContext::setUsageReports(murvello::UsageReportsAccess* value) { app_context::assign(this, usageReports_, value, &AppContext::usageReportsChanged); }
void AppContext::setHomeState(murvello::HomeViewModel* value) { app_context::assign(this, homeState_, value, &AppContext::homeStateChanged); }
void AppContext::setUpdateCard(murvello::UpdateCardModel* value) { app_context::assign(this, updateCard_, value, &AppContext::updateCardChanged); }
void AppContext::setAppRouter(murvello::AppRouter* value) { app_context::assign(this, appRouter_, value, &AppContext::appRouterChanged); }

void AppContext::clear() {
    setAppShell(nullptr);
    setWindowControls(nullptr);
    setRootNavigator(nullptr);
    setTasksPort(nullptr);
    setBlocking(nullptr);
    setProtection(nullptr);
    setAuthPort(nullptr);
    setPermissionRequests(nullptr);
    setOnboardingPort(nullptr);
    setPinPort(nullptr);
    setGuardianPort(nullptr);
    setKidPairingPort(nullptr);
    setKidHomePort(nullptr);
    setKidUsagePort(nullptr);
    setKidGuardianPort(nullptr);
    setKidBlockPort(nullptr);
    setUsageConsentPort(nullptr);
    setSettingsPort(nullptr);
    setUsageReports(nullptr);
    setHomeState(nullptr);
    setUpdateCard(nullptr);
    setAppRouter(nullptr);
}

}  // namespace murvello
