/*
 * Turns block hits from an event stream into one blocking page at a time. A hit passes the drop
 * checks, is resolved to a target, and the economy mode then picks the kid page or the personal
 * shield, whose task present() runs from raising the window to releasing it. shieldUp_ ties the
 * two halves together: onBlockHit raises it before present() starts, and present() lowers it when
 * the page's task ends or fails. A second, smaller listener only counts launch actions.
 */
#include "entry/shield_trigger.h"


#include "core/holders/app_holders.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/contracts/enforcement_adapter.h"
#include "navigation/root_navigator.h"
#include "core/holders/enforcement_holders.h"
#include "features/gamification/gamification_holders.h"
#include "navigation/route_table.h"
#include "platform/desktop_window.h"
#include "util/detached.h"

namespace murvello {

namespace shield_trigger {
constexpr const char* kPresentFailed = "ShieldTrigger: a tela de bloqueio falhou";
}  // namespace shield_trigger

ShieldTrigger::ShieldTrigger(ShieldTriggerSetup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
    // The callback holds a QPointer instead of this, so an event delivered after destruction finds
    // null and stops.
    const QPointer<ShieldTrigger> self(this);
    events_ = setup_.events.listen([self](const EnforcementEvent& event) {
        if (!self) return;
        if (const auto* hit = std::get_if<BlockHitEvent>(&event)) self->onBlockHit(*hit);
    });
}

// The first rule with the hit's id wins and is returned as a copy, so the result does not depend
// on the document staying alive.
std::optional<Rule> ShieldTrigger::ruleOf(const BlockHitEvent& event, const std::optional<RuleSetDocument>& applied) {
    if (!event.ruleId || !applied) return std::nullopt;
    for (const Rule& rule : applied->rules) {
        if (rule.id == *event.ruleId) return rule;
    }
    return std::nullopt;
}

std::optional<RuleTarget> ShieldTrigger::targetOf(const BlockHitEvent& event,
                                                  const std::optional<RuleSetDocument>& applied,
                                                  RulePlatform platform) {
    // Typed hits are answered from the event alone and need no document: a domain hit on
    // example.com gives that DomainTarget even when applied is empty. Only a hit without a type
    // depends on ruleOf, and gives none when the rule is unknown.
    if (event.targetType == BlockHitTargetType::domain) return RuleTarget(DomainTarget{event.target});
    if (event.targetType == BlockHitTargetType::app) {
        return RuleTarget(AppTarget{platform, event.target, std::nullopt});
    }
    if (const auto rule = ruleOf(event, applied)) return rule->target;
    return std::nullopt;
}

RootNavigator* ShieldTrigger::navigator() const {
    return setup_.navigatorObject ? setup_.navigator : nullptr;
}

void ShieldTrigger::setShieldUp(bool up) {
    if (shieldUp_ == up) return;
    shieldUp_ = up;
    emit shieldUpChanged();
}

void ShieldTrigger::onBlockHit(const BlockHitEvent& event) {
    // Dropped hits are lost, not kept for later.
    if (shieldUp_) return;
    // Each optional callback is tested before use, because calling an empty std::function throws.
    // An absent one means its neutral answer: no focus session, no document, Windows, economy off.
    if (setup_.focusRunning && setup_.focusRunning()) return;
    RootNavigator* stack = navigator();
    if (!stack || !stack->hasStack()) return;
    const std::optional<RuleSetDocument> applied = setup_.appliedDocument ? setup_.appliedDocument() : std::nullopt;
    const RulePlatform platform = setup_.platform ? setup_.platform() : RulePlatform::windows;
    const auto target = targetOf(event, applied, platform);
    if (!target) return;

    // The page is opened from a lambda run by present(), after the window was raised, so the guard
    // travels with the raw stack pointer and is tested again there.
    const QPointer<QObject> guard = setup_.navigatorObject;
    const EconomyMode mode = setup_.economyMode ? setup_.economyMode() : EconomyMode::off;
    // Raised only after the last early return, since present() is what lowers it; a return placed
    // below this line would leave it up and drop every later hit.
    setShieldUp(true);
    if (mode == EconomyMode::kid) {
        const auto rule = ruleOf(event, applied);
        // Null for anything but an app. A domain then goes to the site page by its pattern, and
        // any other target by the name in the event.
        const auto* app = std::get_if<AppTarget>(&*target);
        // Reason and rule id go together: both are set when the applied document has the hit's
        // rule, both are empty otherwise.
        const auto reason = rule ? std::optional(LaunchBlockReason::rule) : std::nullopt;
        const auto ruleId = rule ? std::optional(rule->id) : std::nullopt;
        // A site goes as a site (a category blocks sites too): named as an
        // app, the page would offer a time request for an app of that name,
        // which no grant could lift.
        const QString location =
            app ? AppRoutes::kidBlockFor(app->identifier, reason, ruleId)
                : AppRoutes::kidBlockForSite(std::holds_alternative<DomainTarget>(*target)
                                                 ? std::get<DomainTarget>(*target).pattern
                                                 : event.target,
                                             reason, ruleId);
        detached(present(this,
                         [stack, guard, location]() -> QCoro::Task<void> {
                             // The lambda is a plain function, not a coroutine, so this throws out
                             // of open() itself before a task exists. present() calls open()
                             // inside its try, so the shield flag and the window are still
                             // restored.
                             if (!guard) throw std::runtime_error("a navegação não existe mais");
                             return stack->push(location);
                         }),
                 shield_trigger::kPresentFailed);
    } else {
        // May be empty for a typed hit whose rule is not in the applied document; the shield then
        // opens with the target alone.
        const auto rule = ruleOf(event, applied);
        const RuleTarget shown = *target;
        detached(present(this,
                         [stack, guard, rule, shown]() -> QCoro::Task<void> {
                             if (!guard) throw std::runtime_error("a navegação não existe mais");
                             return stack->showShield(rule, shown);
                         }),
                 shield_trigger::kPresentFailed);
    }
}

// self must be alive on entry, as setup_ is read before the first wait. It may be gone once the
// page closes, which is why the release callback is copied out first and self is tested again.
QCoro::Task<void> ShieldTrigger::present(QPointer<ShieldTrigger> self, std::function<QCoro::Task<void>()> open) {
    const std::function<void()> release = self->setup_.releaseAlwaysOnTop;
    const bool switchedOn = self->setup_.bringToFront ? self->setup_.bringToFront() : false;
    // The failure is kept and raised again at the end, so the cleanup between runs on both paths
    // and the caller still learns of it.
    std::exception_ptr failure;
    try {
        auto showing = open();
        co_await showing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) self->setShieldUp(false);
    // Released only when this shield switched it on: a window that was always
    // on top before stays so.
    if (switchedOn && release) release();
    if (failure) std::rethrow_exception(failure);
}

ShieldTriggerSetup ShieldTrigger::setupFor(state::Scope& scope, QObject* navigatorObject, RootNavigator* navigator,
                                           std::function<bool()> focusRunning) {
    ShieldTriggerSetup setup;
    setup.events = scope.read(enforcementEventsProvider)->stream();
    // Held weakly so that the setup does not prolong the holder's life; once it is gone the hit is
    // handled as if no document were applied.
    const std::weak_ptr<AppliedDocumentHolder> applied = scope.read(appliedDocumentProvider);
    setup.appliedDocument = [applied]() -> std::optional<RuleSetDocument> {
        if (auto holder = applied.lock()) return holder->document();
        return std::nullopt;
    };
    setup.focusRunning = std::move(focusRunning);
    // Same weak hold as above: with the value gone the mode reads as off, which leads to the
    // personal shield.
    const std::weak_ptr<DerivedValue<EconomyMode>> economy = scope.read(economyModeProvider);
    setup.economyMode = [economy] {
        const auto mode = economy.lock();
        return mode ? mode->value() : EconomyMode::off;
    };
    // Read once here and copied into the lambda, unlike the document and the mode, which are
    // looked up at each hit.
    setup.platform = [platform = scope.read(currentPlatformProvider)] { return platform; };
    setup.bringToFront = [] { return platform::DesktopWindow::bringToFront(); };
    setup.releaseAlwaysOnTop = [] { platform::DesktopWindow::releaseAlwaysOnTop(); };
    setup.navigatorObject = navigatorObject;
    setup.navigator = navigator;
    return setup;
}

// --- LaunchActionListener ------------------------------------------------------

LaunchActionListener::LaunchActionListener(std::shared_ptr<EnforcementAdapter> adapter, QObject* parent)
    : QObject(parent), adapter_(std::move(adapter)) {
    // Without an adapter there is no subscription, and askPending returns at once as well.
    if (!adapter_) return;
    const QPointer<LaunchActionListener> self(this);
    actions_ = adapter_->launchActions().listen([self](const LaunchAction& action) {
        if (self) self->handle(action);
    });
}

void LaunchActionListener::consumePending() {
    detached(askPending(this, adapter_), "LaunchActionListener: ação pendente falhou");
}

// Static, with the adapter held by the coroutine's own parameter, so it survives the wait even if
// the listener does not; self is tested again before the action is handled.
QCoro::Task<void> LaunchActionListener::askPending(QPointer<LaunchActionListener> self,
                                                   std::shared_ptr<EnforcementAdapter> adapter) {
    if (!self || !adapter) co_return;
    auto asking = adapter->pendingLaunchAction();
    const auto action = co_await asking;
    if (self && action) self->handle(*action);
}

void LaunchActionListener::handle(const LaunchAction&) {
    // This platform's launch actions carry nothing to act on.
    ++actionsSeen_;
}

}  // namespace murvello
