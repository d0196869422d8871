#pragma once

// The app's end of the blocking experience: when the enforcement service
// reports a block hit, the window comes to the front and the personal shield
// (or, on a paired kid device, the kid block screen) opens over whatever page
// shows; the window stays always on top until that page closes. One at a time:
// a hit while one is up, during a focus session or before the navigation stack
// exists is dropped.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "core/contracts/block_hit_repository.h"
#include "core/gamification/gamification_models.h"
#include "core/rule_set/rule_set_document.h"
#include "core/state/stream.h"
#include "core/contracts/enforcement_models.h"

namespace murvello {

class EnforcementAdapter;
class RootNavigator;
namespace state {
class Scope;
}

struct ShieldTriggerSetup {
    Stream<EnforcementEvent> events;
    // The applied document last read; none while loading or with no document.
    std::function<std::optional<RuleSetDocument>()> appliedDocument;
    std::function<bool()> focusRunning;
    std::function<EconomyMode()> economyMode;
    std::function<RulePlatform()> platform;
    // True only when the call switched always-on-top on.
    std::function<bool()> bringToFront;
    std::function<void()> releaseAlwaysOnTop;
    QPointer<QObject> navigatorObject;  // guards `navigator`
    RootNavigator* navigator = nullptr;
};

class ShieldTrigger : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shieldUp READ shieldUp NOTIFY shieldUpChanged)

public:
    explicit ShieldTrigger(ShieldTriggerSetup setup, QObject* parent = nullptr);

    bool shieldUp() const { return shieldUp_; }

    // What the shield is about: a domain hit is the host name exactly as
    // received, an app hit this platform's executable, and a hit without a
    // type the target of its rule (none without a known rule).
    static std::optional<RuleTarget> targetOf(const BlockHitEvent& event, const std::optional<RuleSetDocument>& applied,
                                              RulePlatform platform);
    // The applied document's rule the hit names, if any.
    static std::optional<Rule> ruleOf(const BlockHitEvent& event, const std::optional<RuleSetDocument>& applied);

    // The setup for the app's scope: its events, applied document, settings,
    // kid link and the main window.
    static ShieldTriggerSetup setupFor(state::Scope& scope, QObject* navigatorObject, RootNavigator* navigator,
                                       std::function<bool()> focusRunning);

signals:
    void shieldUpChanged();

private:
    void onBlockHit(const BlockHitEvent& event);
    void setShieldUp(bool up);
    RootNavigator* navigator() const;
    // Brings the window to the front, opens the page and waits until it
    // closes; then the next hit may open one again.
    static QCoro::Task<void> present(QPointer<ShieldTrigger> self, std::function<QCoro::Task<void>()> open);

    ShieldTriggerSetup setup_;
    bool shieldUp_ = false;
    Subscription events_;
};

// Consumes the enforcement adapter's launch actions. This platform's adapter
// never has one, so it changes nothing on screen; it only asks once, after the
// first frame, and listens for the life of the root screen.
class LaunchActionListener : public QObject {
    Q_OBJECT

public:
    explicit LaunchActionListener(std::shared_ptr<EnforcementAdapter> adapter, QObject* parent = nullptr);

    // Asks the adapter for a pending action; call after the first frame.
    void consumePending();
    int actionsSeen() const { return actionsSeen_; }

private:
    static QCoro::Task<void> askPending(QPointer<LaunchActionListener> self,
                                        std::shared_ptr<EnforcementAdapter> adapter);
    void handle(const LaunchAction& action);

    std::shared_ptr<EnforcementAdapter> adapter_;
    Subscription actions_;
    int actionsSeen_ = 0;
};

}  // namespace murvello
