/*
 * Holds, for each QML engine, one object through which QML and C++ reach the app's shell,
 * navigation, ports and view models. The instance is found or created as a named child of the
 * engine, then filled by the setters, which go through one helper that stores the pointer and
 * emits the matching change signal. The slots are guarded pointers that own nothing, so whoever
 * supplies an object keeps its lifetime. Clearing uses the same setters, so bindings learn that
 * the objects are gone.
 */
#include "shell/app_context.h"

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

#include <QQmlEngine>

namespace murvello {

namespace app_context {

// The name an engine's instance goes by among the engine's children.
const QString instanceName = QStringLiteral("murvelloAppContext");

// Shared body of the setters; `changed` is the signal that belongs to `slot`, and a wrong pairing
// would still compile because the signals have the same shape. QPointer needs the complete type of
// T to convert to and from QObject, which is why the feature headers are included above.
template <typename T, typename Changed>
void assign(AppContext* context, QPointer<T>& slot, T* value, Changed changed) {
    // Setting the same object again emits nothing, which spares bindings a needless re-evaluation.
    // An object destroyed elsewhere nulls its slot without a signal, and a later set to null then
    // finds no difference and stays silent. To have bindings notified, set the slot to null while
    // the object is still alive.
    if (slot.data() == value) return;
    // Stored before the signal, so a handler that calls the getter already sees the new value.
    slot = value;
    emit(context->*changed)();
}

}  // namespace app_context

// The name is set here because of() searches by it; an instance without it would not be found, and
// a second one would be created.
AppContext::AppContext(QObject* parent) : QObject(parent) { setObjectName(app_context::instanceName); }

// Finds the engine's instance or creates it on first use, so C++ code that fills the slots and QML
// that reads them get the same object, whichever comes first. The engine is dereferenced at once
// and must not be null. Two engines have two independent contexts, each to be filled separately.
AppContext* AppContext::of(QQmlEngine* engine) {
    if (auto* found = engine->findChild<AppContext*>(app_context::instanceName, Qt::FindDirectChildrenOnly)) {
        return found;
    }
    // Passing the engine as parent is what makes the next lookup succeed, since only direct
    // children are searched.
    auto* context = new AppContext(engine);
    // The engine's child: it goes with the engine, never with QML's garbage.
    QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    return context;
}

// Has the form QML expects of a singleton's factory. It delegates to of() so that QML does not get
// an instance apart from the one C++ filled; the script engine is not needed.
AppContext* AppContext::create(QQmlEngine* engine, QJSEngine*) { return of(engine); }

// Each getter returns a borrowed pointer, null before its setter has run, after clear(), or once
// the object has been destroyed. Callers must check for null and must not delete the result.
murvello::AppShell* AppContext::appShell() const { return appShell_; }
murvello::platform::WindowControls* AppContext::windowControls() const { return windowControls_; }
murvello::QmlRootNavigator* AppContext::rootNavigator() const { return rootNavigator_; }
murvello::TasksPort* AppContext::tasksPort() const { return tasksPort_; }
murvello::BlockingServices* AppContext::blocking() const { return blocking_; }
murvello::ProtectionPort* AppContext::protection() const { return protection_; }
murvello::AuthPort* AppContext::authPort() const { return authPort_; }
murvello::PermissionRequests* AppContext::permissionRequests() const { return permissionRequests_; }
murvello::OnboardingPort* AppContext::onboardingPort() const { return onboardingPort_; }
murvello::PinPort* AppContext::pinPort() const { return pinPort_; }
murvello::guardian::GuardianPort* AppContext::guardianPort() const { return guardianPort_; }
murvello::KidPairingPort* AppContext::kidPairingPort() const { return kidPairingPort_; }
murvello::KidHomePort* AppContext::kidHomePort() const { return kidHomePort_; }
murvello::KidUsageRowPort* AppContext::kidUsagePort() const { return kidUsagePort_; }
murvello::KidGuardianPort* AppContext::kidGuardianPort() const { return kidGuardianPort_; }
murvello::KidBlockPort* AppContext::kidBlockPort() const { return kidBlockPort_; }
murvello::UsageConsentPort* AppContext::usageConsentPort() const { return usageConsentPort_; }
murvello::SettingsPort* AppContext::settingsPort() const { return settingsPort_; }
murvello::UsageReportsAccess* AppContext::usageReports() const { return usageReports_; }
murvello::HomeViewModel* AppContext::homeState() const { return homeState_; }
murvello::UpdateCardModel* AppContext::updateCard() const { return updateCard_; }
murvello::AppRouter* AppContext::appRouter() const { return appRouter_; }

// Replacing an object neither deletes the old one nor takes ownership of the new one. When adding
// a slot, pair it with its own signal here and add it to clear() as well.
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

// Empties every slot but leaves the objects themselves alive. Signals go out one by one as the
// slots are emptied, so a handler runs against a half-cleared context: during appShellChanged the
// router is still set, while during appRouterChanged the other slots are already null. Slots that
// were null emit nothing, so a second call is silent.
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
