#include "entry/app_entry.h"
#include "entry/build_paths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>

#include "core/holders/app_holders.h"
#include "entry/wake_observer.h"
#include "entry/compose_settings.h"
#include "core/auth/auth_service.h"
#include "core/repositories/rule_set_holders.h"
#include "core/state/errors.h"
#include "core/store/database.h"
#include "core/store/settings_store.h"
#include "util/detached.h"
#include "design/design.h"
#include "design/fonts.h"
#include "entry/link_relay.h"
#include "entry/password_recovery_listener.h"
#include "navigation/root_navigator.h"
#include "entry/shield_trigger.h"
#include "features/auth/auth_port.h"
#include "core/holders/enforcement_holders.h"
#include "features/gamification/focus_session_controller.h"
#include "features/gamification/gamification_holders.h"
#include "entry/compose_blocking.h"
#include "features/protection/protection_holders.h"
#include "features/protection/protection_port.h"
#include "features/onboarding/holder_onboarding_port.h"
#include "features/permissions/holder_usage_consent_port.h"
#include "features/permissions/permission_requests.h"
#include "features/pin/holder_pin_port.h"
#include "entry/compose_guardian.h"
#include "features/kid/kid_block_view_model.h"
#include "features/kid/kid_guardian_view_model.h"
#include "features/kid/kid_home_port.h"
#include "features/kid/kid_pairing_port.h"
#include "features/kid/kid_usage_row.h"
#include "features/settings/holder_settings_port.h"
#include "features/settings/update_card_model.h"
#include "features/home/home_view_model.h"
#include "features/stats/stats_view_model.h"
#include "features/tasks/holder_tasks_port.h"
#include "entry/compose_home_kid.h"
#include "navigation/app_router.h"
#include "shell/app_context.h"
#include "core/state/lifecycle_provider.h"
#include "platform/desktop_window.h"

namespace murvello {

namespace {

// Awaits a composition and keeps its failure: QCoro's task cannot be awaited
// inside a catch block.
QCoro::Task<std::shared_ptr<AppServices>> attempt(std::unique_ptr<AppDatabase> database,
                                                  AppServicesEnvironment environment, std::exception_ptr* failure) {
    try {
        auto composing = AppServices::bootstrap(std::move(database), std::move(environment));
        auto services = co_await composing;
        co_return services;
    } catch (...) {
        *failure = std::current_exception();
    }
    co_return std::shared_ptr<AppServices>();
}

// Keeps the authentication service while its link is handled, even when the
// composition goes meanwhile.
QCoro::Task<void> handleLink(std::shared_ptr<AuthService> auth, QUrl link) {
    auto handling = auth->handleAuthLink(std::move(link));
    co_await handling;
}

// A pause mark left while the service still enforces (the app went away
// while the service was being asked) is dropped once its state is known.
void watchStalePauseMark(state::Scope& scope) {
    const auto state = scope.read(enforcementStateProvider);
    const std::weak_ptr<ProtectionController> protection = scope.read(protectionControllerProvider);
    auto connection = std::make_shared<QMetaObject::Connection>();
    const auto check = [connection, protection, holder = state.get()] {
        if (holder->isLoading() || !holder->value()) return;
        QObject::disconnect(*connection);
        if (auto controller = protection.lock()) controller->reconcile(*holder->value());
    };
    *connection = QObject::connect(state.get(), &AsyncHolderBase::changed, state.get(), check);
    check();
}

}  // namespace

// --- AppEntry ------------------------------------------------------------------

AppEntry::AppEntry(QQuickView& view, EntryOptions options) : view_(view), options_(std::move(options)) {
    if (!options_.memoryDatabase) options_.memoryDatabase = [] { return AppDatabase::memory(); };
    // The app's QML module lives in the library's resources; its plugin beside it.
    view_.engine()->addImportPath(QStringLiteral("qrc:/"));
    view_.engine()->addPluginPath(QString::fromUtf8(qmlPluginDir));
    static const bool fontsLoaded = [] {
        design::loadFonts();
        return true;
    }();
    (void)fontsLoaded;
}

AppEntry::~AppEntry() {
    // The screens go before the holders they bind to, the holders before the services.
    view_.setSource(QUrl());
    // Items the views delete later still read the router and the holders:
    // they go now, while those are alive, and find nothing in the app context after.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Every object the screens were given, the router last.
    AppContext::of(view_.engine())->clear();
    view_.engine()->collectGarbage();
    view_.engine()->clearComponentCache();
    links_.reset();
    passwordRecovery_.reset();
    homeState_.reset();
    updateCard_.reset();
    tasksPort_.reset();
    blocking_.reset();
    protectionPort_.reset();
    authPort_.reset();
    onboardingPort_.reset();
    pinPort_.reset();
    usageConsentPort_.reset();
    permissionRequests_.reset();
    guardianPort_.reset();
    kidPairingPort_.reset();
    kidHomePort_.reset();
    kidUsagePort_.reset();
    kidGuardianPort_.reset();
    kidBlockPort_.reset();
    settingsPort_.reset();
    usageReports_.reset();
    launchActions_.reset();
    shieldTrigger_.reset();
    rootNavigator_.reset();
    ruleSetHolders_.reset();
    wakeObserver_.reset();
    scope_.reset();
    services_.reset();
}

void AppEntry::start() {
    platform::DesktopWindow::attach(&view_);
    // Never fails: a failure is logged and the window stays as the runner made it.
    platform::DesktopWindow::configure();
    detached(run(QPointer<AppEntry>(this)), "A abertura do aplicativo falhou");
}

QCoro::Task<void> AppEntry::run(QPointer<AppEntry> self) {
    AppServicesEnvironment environment = self->options_.environment;
    std::exception_ptr first;
    auto firstAttempt = attempt(nullptr, environment, &first);
    std::shared_ptr<AppServices> services = co_await firstAttempt;
    if (!self) co_return;
    if (services) {
        self->showRootOrFailure(std::move(services), false);
        co_return;
    }
    self->firstError_ = describeError(first);
    qWarning().noquote() << "A composição falhou; tentando de novo com um banco em memória:" << self->firstError_;

    std::exception_ptr second;
    auto retry = attempt(self->options_.memoryDatabase(), environment, &second);
    services = co_await retry;
    if (!self) co_return;
    if (services) {
        self->showRootOrFailure(std::move(services), true);
        co_return;
    }
    qWarning().noquote() << "A composição em memória também falhou:" << describeError(second);
    self->showFailure(self->firstError_);
}

void AppEntry::showRootOrFailure(std::shared_ptr<AppServices> services, bool ephemeral) {
    // Every start ends in a screen: a root screen that cannot be built gives
    // way to the failure screen, which reads nothing it would have made.
    try {
        showRoot(std::move(services), ephemeral);
    } catch (...) {
        const QString error = describeError(std::current_exception());
        qWarning().noquote() << "A tela inicial não pôde ser montada:" << error;
        showFailure(error);
    }
}

void AppEntry::openLink(const QUrl& link) {
    if (!services_ || !services_->auth) {
        pendingLink_ = link;
        return;
    }
    // A link that fails is logged; the screens that asked for it show their own state.
    detached(handleLink(services_->auth, link), "O link do aplicativo não foi aceito");
}

bool AppEntry::listenForLinks(const QString& serverName) {
    links_ = std::make_unique<LinkRelay>();
    connect(links_.get(), &LinkRelay::linkReceived, this, &AppEntry::openLink);
    if (links_->listen(serverName)) return true;
    links_.reset();
    return false;
}

void AppEntry::showRoot(std::shared_ptr<AppServices> services, bool ephemeral) {
    services_ = std::move(services);
    scope_ = std::make_unique<state::Scope>();
    services_->overrides(*scope_);
    if (ephemeral) scope_->override(storageEphemeralProvider, true);

    auto lifecycle = scope_->read(appLifecycleProvider);
    wakeObserver_ = std::make_unique<WakeObserver>(services_, wakeActionsOf(services_));
    connect(lifecycle.get(), &platform::AppLifecycle::resumed, wakeObserver_.get(), &WakeObserver::onResumed);

    shell_ = std::make_unique<AppShell>(scope_->read(storageEphemeralProvider), services_->pendingSlots(), QString());
    if (const auto setAside = services_->database->damagedFileSetAside()) {
        qWarning().noquote() << "Os dados locais estavam danificados e foram postos de lado em" << *setAside;
        shell_->setStorageDamaged(true);
    }
    shell_->setStorageReadOnly(services_->database->readOnlyCopy());
    windowControls_ = std::make_unique<platform::WindowControls>();
    ruleSetHolders_ = std::make_unique<RuleSetHolders>(*scope_);
    // Made here, before the objects built over them, as they always were;
    // no screen reads them itself.
    (void)scope_->read(settingsControllersProvider);
    (void)scope_->read(appliedDocumentProvider);
    // What the screens read.
    AppContext* context = AppContext::of(view_.engine());
    context->setAppShell(shell_.get());
    context->setWindowControls(windowControls_.get());

    // The layers every routed page sits in: the shield trigger, then the
    // launch-action listener, over the navigation stack QML's routed view
    // plays the other side of.
    rootNavigator_ = std::make_unique<QmlRootNavigator>();
    context->setRootNavigator(rootNavigator_.get());
    passwordRecovery_ = std::make_unique<PasswordRecoveryListener>(services_->auth->passwordRecoveryRequests(),
                                                                   rootNavigator_.get(), rootNavigator_.get());
    const std::weak_ptr<FocusSessionController> focus = scope_->read(focusSessionProvider);
    shieldTrigger_ = std::make_unique<ShieldTrigger>(
        ShieldTrigger::setupFor(*scope_, rootNavigator_.get(), rootNavigator_.get(), [focus] {
            const auto controller = focus.lock();
            return controller && controller->state().kind == FocusSessionState::Kind::running;
        }));
    launchActions_ = std::make_unique<LaunchActionListener>(services_->enforcement);
    tasksPort_ = std::make_unique<HolderTasksPort>(tasksPortHolders(*scope_));
    context->setTasksPort(tasksPort_.get());
    blocking_ = makeBlockingServices(*scope_);
    context->setBlocking(blocking_.get());
    protectionPort_ = std::make_unique<ProtectionPort>(protectionHolders(*scope_));
    context->setProtection(protectionPort_.get());
    watchStalePauseMark(*scope_);
    authPort_ = makeAuthPort(*scope_);
    context->setAuthPort(authPort_.get());
    permissionRequests_ = std::make_unique<PermissionRequests>(scope_->read(permissionStatusProvider).get());
    context->setPermissionRequests(permissionRequests_.get());
    onboardingPort_ = makeOnboardingPort(*scope_, permissionRequests_.get());
    context->setOnboardingPort(onboardingPort_.get());
    pinPort_ = makePinPort(*scope_);
    context->setPinPort(pinPort_.get());
    guardianPort_ = makeGuardianPort(*scope_);
    context->setGuardianPort(guardianPort_.get());
    KidPairingPort::Parts pairingParts = kidPairingParts(*scope_);
    pairingParts.requests = permissionRequests_.get();
    kidPairingPort_ = std::make_unique<KidPairingPort>(std::move(pairingParts));
    context->setKidPairingPort(kidPairingPort_.get());
    kidHomePort_ = std::make_unique<KidHomePort>(kidHomeParts(*scope_));
    context->setKidHomePort(kidHomePort_.get());
    kidUsagePort_ = std::make_unique<KidUsageRowPort>(kidUsageRowParts(*scope_));
    context->setKidUsagePort(kidUsagePort_.get());
    kidGuardianPort_ = std::make_unique<KidGuardianPort>(kidGuardianParts(*scope_));
    context->setKidGuardianPort(kidGuardianPort_.get());
    kidBlockPort_ = std::make_unique<KidBlockPort>(kidBlockParts(*scope_));
    context->setKidBlockPort(kidBlockPort_.get());
    usageConsentPort_ = makeUsageConsentPort(*scope_);
    context->setUsageConsentPort(usageConsentPort_.get());
    settingsPort_ = makeSettingsPort(*scope_);
    context->setSettingsPort(settingsPort_.get());
    usageReports_ = std::make_unique<HolderUsageReports>(usageReportsParts(*scope_));
    context->setUsageReports(usageReports_.get());
    homeState_ = std::make_unique<HomeViewModel>(homeParts(*scope_), tasksPort_.get());
    context->setHomeState(homeState_.get());
    updateCard_ = makeUpdateCard(*scope_);
    context->setUpdateCard(updateCard_.get());
    context->setAppRouter(installRouter(*scope_));
    connect(
        &view_, &QQuickWindow::frameSwapped, launchActions_.get(),
        [listener = launchActions_.get()] { listener->consumePending(); }, Qt::SingleShotConnection);

    // The theme mode of the settings, before the first frame and as it is
    // changed; the theme itself follows the system's look when it says so.
    // QML's Design is this same instance.
    auto themeMode = scope_->read(themeModeProvider);
    const auto applyThemeMode = [](ThemeMode mode) {
        design::Design::instance()->setThemeMode(static_cast<design::Design::ThemeMode>(static_cast<int>(mode)));
    };
    applyThemeMode(themeMode->mode());
    connect(themeMode.get(), &ThemeModeController::changed, this,
            [applyThemeMode, mode = themeMode.get()] { applyThemeMode(mode->mode()); });
    outcome_ = ephemeral ? Outcome::ephemeral : Outcome::composed;
    view_.setSource(QUrl(QStringLiteral("qrc:/Murvello/entry/MurvelloApp.qml")));
    if (!view_.errors().isEmpty()) qWarning() << view_.errors();
    emit ready();
    // A link the app was opened with: the recovery it announces finds the
    // router in place.
    if (auto link = std::exchange(pendingLink_, std::nullopt)) openLink(*link);
}

void AppEntry::showFailure(const QString& error) {
    // Kept apart from the root screen's holders: nothing composed is in use.
    shell_ = std::make_unique<AppShell>(false, QStringList(), error);
    windowControls_ = std::make_unique<platform::WindowControls>();
    AppContext* context = AppContext::of(view_.engine());
    context->setAppShell(shell_.get());
    context->setWindowControls(windowControls_.get());
    outcome_ = Outcome::failed;
    view_.setSource(QUrl(QStringLiteral("qrc:/Murvello/entry/StartupFailureApp.qml")));
    if (!view_.errors().isEmpty()) qWarning() << view_.errors();
    emit ready();
}

bool showWithFirstFrame(QQuickView& view) {
    const QImage frame = view.grabWindow();
    view.show();
    return !frame.isNull();
}

std::unique_ptr<AppEntry> startApp(QQuickView& view, const QStringList& arguments) {
    auto entry = std::make_unique<AppEntry>(view);
    if (!entry->listenForLinks(LinkRelay::defaultServerName())) {
        qWarning().noquote() << "Links do aplicativo não serão recebidos: outro processo já os recebe.";
    }
    if (auto link = LinkRelay::linkIn(arguments)) entry->openLink(*link);
    entry->start();
    return entry;
}

bool handLinkToRunningApp(const QStringList& arguments) {
    const auto link = LinkRelay::linkIn(arguments);
    return link && LinkRelay::handOver(LinkRelay::defaultServerName(), *link);
}

}  // namespace murvello
