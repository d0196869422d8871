#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "entry/app_services.h"
#include "core/state/provider.h"
#include "shell/app_shell.h"

class QQuickView;

namespace murvello {

class AppDatabase;
class WakeObserver;
class RuleSetHolders;
class SettingsControllers;
class QmlRootNavigator;
class ShieldTrigger;
class LaunchActionListener;
class PasswordRecoveryListener;
class KidPairingPort;
class KidHomePort;
class KidUsageRowPort;
class KidBlockPort;
class KidGuardianPort;
class HolderTasksPort;
class HomeViewModel;
class UpdateCardModel;
class BlockingServices;
class ProtectionPort;
class AuthPort;
class HolderOnboardingPort;
class HolderPinPort;
class PermissionRequests;
class HolderUsageConsentPort;
class SettingsPort;
class UsageReportsAccess;
class LinkRelay;
namespace guardian {
class GuardianPort;
}
namespace platform {
class WindowControls;
}

struct EntryOptions {
    AppServicesEnvironment environment;
    // The database of the retry; an empty in-memory one by default.
    std::function<std::unique_ptr<AppDatabase>()> memoryDatabase;
};

// The app's start: window set-up, composition (retried once over an
// in-memory database), then the root screen, or the failure screen when both
// attempts fail. Runs on the event loop; ready() follows once a screen is in
// the view.
class AppEntry : public QObject {
    Q_OBJECT

public:
    enum class Outcome { pending, composed, ephemeral, failed };

    explicit AppEntry(QQuickView& view, EntryOptions options = {});
    ~AppEntry() override;

    void start();

    // A sign-in or password-reset link opened with the app: handled by the
    // authentication service once the composition is ready.
    void openLink(const QUrl& link);
    // Takes the links later processes hand over on `serverName` (see
    // LinkRelay); false when another process listens there already.
    bool listenForLinks(const QString& serverName);

    Outcome outcome() const { return outcome_; }
    // The first composition error; empty when the first attempt succeeded.
    const QString& firstError() const { return firstError_; }
    state::Scope& scope() { return *scope_; }
    const std::shared_ptr<AppServices>& services() const { return services_; }
    AppShell* shell() const { return shell_.get(); }
    WakeObserver* wakeObserver() const { return wakeObserver_.get(); }
    QmlRootNavigator* rootNavigator() const { return rootNavigator_.get(); }
    ShieldTrigger* shieldTrigger() const { return shieldTrigger_.get(); }
    ProtectionPort* protectionPort() const { return protectionPort_.get(); }
    LaunchActionListener* launchActionListener() const { return launchActions_.get(); }

signals:
    void ready();

private:
    static QCoro::Task<void> run(QPointer<AppEntry> self);
    void showRootOrFailure(std::shared_ptr<AppServices> services, bool ephemeral);
    void showRoot(std::shared_ptr<AppServices> services, bool ephemeral);
    void showFailure(const QString& error);

    QQuickView& view_;
    EntryOptions options_;
    Outcome outcome_ = Outcome::pending;
    QString firstError_;
    // Declared before the scope: the scope's values, built over the services,
    // go first.
    std::shared_ptr<AppServices> services_;
    std::unique_ptr<state::Scope> scope_;
    std::unique_ptr<WakeObserver> wakeObserver_;
    std::unique_ptr<AppShell> shell_;
    std::unique_ptr<platform::WindowControls> windowControls_;
    std::unique_ptr<RuleSetHolders> ruleSetHolders_;
    // The app-wide layers around every routed page.
    std::unique_ptr<QmlRootNavigator> rootNavigator_;
    std::unique_ptr<ShieldTrigger> shieldTrigger_;
    std::unique_ptr<LaunchActionListener> launchActions_;
    std::unique_ptr<PasswordRecoveryListener> passwordRecovery_;
    std::unique_ptr<HolderTasksPort> tasksPort_;
    std::unique_ptr<BlockingServices> blocking_;
    std::unique_ptr<ProtectionPort> protectionPort_;
    std::unique_ptr<AuthPort> authPort_;
    std::unique_ptr<PermissionRequests> permissionRequests_;
    std::unique_ptr<HolderOnboardingPort> onboardingPort_;
    std::unique_ptr<HolderPinPort> pinPort_;
    std::unique_ptr<guardian::GuardianPort> guardianPort_;
    std::unique_ptr<KidPairingPort> kidPairingPort_;
    std::unique_ptr<KidHomePort> kidHomePort_;
    std::unique_ptr<KidUsageRowPort> kidUsagePort_;
    std::unique_ptr<KidGuardianPort> kidGuardianPort_;
    std::unique_ptr<KidBlockPort> kidBlockPort_;
    std::unique_ptr<HolderUsageConsentPort> usageConsentPort_;
    std::unique_ptr<SettingsPort> settingsPort_;
    std::unique_ptr<UsageReportsAccess> usageReports_;
    std::unique_ptr<HomeViewModel> homeState_;
    std::unique_ptr<UpdateCardModel> updateCard_;
    std::unique_ptr<LinkRelay> links_;
    std::optional<QUrl> pendingLink_;
};

// Loads the app into the runner's view: constructs and starts the entry, which
// opens the app link among `arguments` and those later processes hand over.
// The caller keeps it, and lets it go before the view.
std::unique_ptr<AppEntry> startApp(QQuickView& view, const QStringList& arguments = {});

// When `arguments` carry an app link and the app already runs for this user,
// hands the link to it and answers true: this process then has nothing to do.
bool handLinkToRunningApp(const QStringList& arguments);

// Renders the view's first frame while it is still hidden, then shows it, so
// the window appears with its screen already drawn. Returns whether a frame
// was rendered.
bool showWithFirstFrame(QQuickView& view);

}  // namespace murvello
