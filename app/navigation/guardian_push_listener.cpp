/*
 * Carries out a guardian device's entry work, preference saves, push registration and notification
 * taps as detached coroutines. Condition changes arrive in onCondition, which starts firstEntry
 * once per entry and releases a tap that was waiting; preference changes and returns to the
 * foreground start the shorter saves and refreshes. The coroutines are static and hold the
 * listener through a QPointer, which they test again after a suspension before touching it.
 * RouterPushUi gives them the window by way of the router, and the providers at the end wire the
 * sources together and start the listener.
 */
#include "navigation/guardian_push_listener.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDebug>

#include "core/holders/app_holders.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "util/detached.h"
#include "core/holders/enforcement_holders.h"
#include "l10n/l10n.h"
#include "navigation/app_router.h"
#include "navigation/router_inputs.h"
#include "core/state/lifecycle_provider.h"
#include "navigation/page_registry.h"

namespace murvello {

namespace {

// The log keeps one line per step: "guardian push: <step> failed: <reason>".
constexpr const char* kFirstEntryFailed = "guardian push: first entry failed";
constexpr const char* kSaveFailed = "guardian push: saving the alert preferences failed";
constexpr const char* kRegistrationFailed = "guardian push: refreshing the push registration failed";
constexpr const char* kTapFailed = "guardian push: opening a notification failed";

// The weak pointer keeps the listener from prolonging the database's life, while the locked copy
// holds it open across the await. A database already gone gives no device, and handleTap then
// drops the tap.
QCoro::Task<std::optional<CachedDevice>> lookupDevice(std::weak_ptr<AppDatabase> weakDb, QString id) {
    auto db = weakDb.lock();
    if (!db) co_return std::nullopt;
    auto lookup = family_cache::deviceById(*db, id);
    auto device = co_await lookup;
    co_return device;
}

}  // namespace

QString alertLanguageOf(const std::optional<QString>& languageCode) {
    if (languageCode && l10n::languageCode(*languageCode) == QLatin1String("en")) return QStringLiteral("en");
    return QStringLiteral("pt-BR");
}

// --- GuardianPushListener ------------------------------------------------------

GuardianPushListener::GuardianPushListener(GuardianPushDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

// The guard keeps a second call from adding a second connection, which would run onCondition twice
// per change. The explicit call at the end is needed because the signal reports only later
// changes, not the value already held.
void GuardianPushListener::start() {
    if (started_) return;
    started_ = true;
    connect(deps_.condition.get(), &GuardianPushConditionHolder::changed, this,
            [this] { onCondition(deps_.condition->value()); });
    onCondition(deps_.condition->value());
}

bool GuardianPushListener::stillGuardian() const {
    return deps_.condition->value() == GuardianPushCondition::guardian;
}

// Only notGuardian ends an entry. The sequence guardian, unknown, guardian runs firstEntry once,
// while guardian, notGuardian, guardian runs it twice; leaving the role also discards a waiting
// tap.
void GuardianPushListener::onCondition(GuardianPushCondition condition) {
    switch (condition) {
    case GuardianPushCondition::notGuardian:
        entered_ = false;
        pendingTap_.reset();
        return;
    case GuardianPushCondition::guardian: {
        if (!entered_) {
            // Set before the coroutine starts, so that another guardian report arriving while it
            // is suspended does not launch a second one.
            entered_ = true;
            detached(firstEntry(QPointer<GuardianPushListener>(this)), kFirstEntryFailed);
        }
        // Moving from an optional leaves it holding a value, so the reset is what empties it;
        // without it the next guardian report would handle a leftover payload.
        std::optional<QString> tap = std::move(pendingTap_);
        pendingTap_.reset();
        if (tap) detached(handleTap(QPointer<GuardianPushListener>(this), *tap), kTapFailed);
        return;
    }
    case GuardianPushCondition::unknown: return;
    }
}

// Both tests matter: entered_ stays true while the condition is unknown, so the current condition
// is read as well. A change made outside the role is not queued, because the next entry saves the
// whole set.
void GuardianPushListener::onPreferencesChanged() {
    if (entered_ && stillGuardian()) detached(savePreferences(QPointer<GuardianPushListener>(this)), kSaveFailed);
}

// The save is repeated only if the last one found supervision unavailable, whereas the
// registration is refreshed on every return where push exists. Neither waits for the other.
void GuardianPushListener::onResumed() {
    if (!deps_.ui->mounted() || !stillGuardian() || !entered_) return;
    if (preferencesPending_) detached(savePreferences(QPointer<GuardianPushListener>(this)), kSaveFailed);
    if (deps_.pushAvailable) detached(refreshRegistration(QPointer<GuardianPushListener>(this)), kRegistrationFailed);
}

// handleTap takes the payload by value, because the coroutine can outlive the string this
// reference points to.
void GuardianPushListener::openTap(const QString& payload) {
    detached(handleTap(QPointer<GuardianPushListener>(this), payload), kTapFailed);
}

// The steps run strictly in order: frame, age gate, e-mail notice, save, registration. An early
// co_return skips all the steps after it, and entered_ stays true, so the sequence starts again
// only after the device has left the role and come back.
QCoro::Task<void> GuardianPushListener::firstEntry(QPointer<GuardianPushListener> self) {
    // A separate shared pointer keeps the window side alive in the coroutine even if the listener
    // is destroyed during a wait.
    std::shared_ptr<GuardianPushUi> ui = self->deps_.ui;
    auto frame = ui->afterFrame();
    co_await frame;
    if (!self || !self->stillGuardian()) co_return;

    if (self->deps_.pushAvailable && self->deps_.registrar) {
        auto registrar = self->deps_.registrar;
        auto declared = registrar->declaredAdult();
        const std::optional<bool> adult = co_await declared;
        if (!self) co_return;
        // Only a missing declaration opens the gate; a stored true or false both pass, as the
        // value itself is not examined here.
        if (!adult) {
            if (!ui->mounted()) co_return;
            auto gate = ui->openAgeGate();
            const bool shown = co_await gate;
            if (!self || !shown || !self->stillGuardian()) co_return;
        }
    }

    // Without a sync the entry ends here, so the registration refresh below is skipped too.
    auto sync = self->deps_.alertSync;
    if (!sync) co_return;
    auto pending = sync->noticePending();
    const bool noticeDue = co_await pending;
    if (!self) co_return;
    if (noticeDue && ui->hasEmailNotice()) {
        if (!ui->mounted()) co_return;
        auto notice = ui->showEmailNotice();
        const bool shown = co_await notice;
        // The notice is marked only once it has really been shown; otherwise it stays due and this
        // entry stops. The role is checked after the marking, not before, so a notice seen just as
        // the role ended still counts as shown.
        if (!self || !shown) co_return;
        auto mark = sync->markNoticeShown();
        co_await mark;
        if (!self || !self->stillGuardian()) co_return;
    }

    // An unavailable supervision service is absorbed inside savePreferences, so the registration
    // still follows; any other exception ends the entry.
    auto save = savePreferences(self);
    co_await save;
    if (!self) co_return;
    if (self->deps_.pushAvailable && self->stillGuardian()) {
        // Its failure is its own line in the log, not the end of this entry.
        auto refresh = detached(refreshRegistration(self), kRegistrationFailed);
        co_await refresh;
    }
}

// Language, preferences and zone are all read before the first suspension, so one save sends one
// consistent snapshot. With no mounted window the language code is absent and alertLanguageOf
// answers "pt-BR".
QCoro::Task<void> GuardianPushListener::savePreferences(QPointer<GuardianPushListener> self) {
    if (!self) co_return;
    std::shared_ptr<GuardianPushUi> ui = self->deps_.ui;
    const std::optional<QString> code = ui->mounted() ? std::optional<QString>(ui->languageCode()) : std::nullopt;
    const QString language = alertLanguageOf(code);
    const QMap<AlertPreference, bool> preferences = self->deps_.preferences();
    const QString zone = self->deps_.timeZone ? self->deps_.timeZone() : QString();
    auto sync = self->deps_.alertSync;
    if (!sync) co_return;
    bool unavailable = false;
    // Only SupervisionUnavailable leads to a later retry. Other exceptions leave the coroutine and
    // keep preferencesPending_ as it was, while a successful save clears it.
    try {
        auto save = sync->save(language, preferences, zone);
        co_await save;
    } catch (const SupervisionUnavailable&) {
        unavailable = true;
    }
    if (!self) co_return;
    // Tried again on the next return to the foreground, never by a timer.
    self->preferencesPending_ = unavailable;
}

QCoro::Task<void> GuardianPushListener::refreshRegistration(QPointer<GuardianPushListener> self) {
    if (!self || !self->deps_.registrar) co_return;
    // The local copy keeps the registrar alive until its sync completes, even if the listener goes
    // first.
    auto registrar = self->deps_.registrar;
    auto sync = registrar->sync();
    co_await sync;
}

// Filters a tap in stages: the payload must parse, the condition must be guardian, and a device
// route must name a known device. A tap is kept for later only while the condition is unknown; at
// every other stage a failure drops it.
QCoro::Task<void> GuardianPushListener::handleTap(QPointer<GuardianPushListener> self, QString payload) {
    if (!self) co_return;
    const std::optional<GuardianPushRoute> route = parseGuardianPushRoute(payload);
    if (!route) co_return;
    switch (self->deps_.condition->value()) {
    case GuardianPushCondition::notGuardian: co_return;
    case GuardianPushCondition::unknown:
        // A later tap replaces it; it waits for the condition to settle.
        self->pendingTap_ = payload;
        co_return;
    case GuardianPushCondition::guardian: break;
    }
    // Only device routes need the lookup, so the other kinds go straight to navigation. A device
    // missing from the cache or already revoked has its tap ignored.
    if (const auto* device = std::get_if<GuardianDevicePushRoute>(&*route)) {
        if (!self->deps_.deviceById) co_return;
        auto lookup = self->deps_.deviceById(device->deviceId);
        const std::optional<CachedDevice> cached = co_await lookup;
        if (!self) co_return;
        if (!cached || cached->revokedAt) co_return;
    }
    std::shared_ptr<GuardianPushUi> ui = self->deps_.ui;
    if (!ui->mounted()) co_return;
    ui->navigate(*route);
}

// --- RouterPushUi --------------------------------------------------------------

RouterPushUi::RouterPushUi(AppRouter* router) : router_(router) {}

// The QPointer turns null when the router is destroyed, so a late call reads as unmounted.
bool RouterPushUi::mounted() const { return router_ && router_->viewAttached(); }

QString RouterPushUi::languageCode() const { return l10n::languageCode(l10n::L10n::instance()->localeName()); }

QCoro::Task<void> RouterPushUi::afterFrame() {
    // The view draws its pending frame when control returns to the event loop.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

bool RouterPushUi::hasEmailNotice() const { return !guardianEmailNoticeUrl().isEmpty(); }

QCoro::Task<bool> RouterPushUi::showEmailNotice() {
    if (!mounted() || !hasEmailNotice()) co_return false;
    const int ticket = nextTicket_++;
    // The wait begins before the request goes out. QCoro tasks run at once up to their first
    // suspension, so the signal is already awaited even if the view answers during the request
    // itself.
    auto waiting = awaitNotice(router_, ticket);
    router_->requestGuardianEmailNotice(ticket);
    const bool shown = co_await waiting;
    co_return shown;
}

// The signal is shared by all requests, so the loop passes over other tickets: while waiting for
// 3, a report for 2 is ignored and the wait resumes.
QCoro::Task<bool> RouterPushUi::awaitNotice(QPointer<AppRouter> router, int ticket) {
    while (router) {
        const auto [closed, shown] = co_await qCoro(router.data(), &AppRouter::guardianEmailNoticeDone);
        if (closed == ticket) co_return shown;
    }
    co_return false;
}

// No age gate on this platform: push notifications never exist here.
QCoro::Task<bool> RouterPushUi::openAgeGate() { co_return false; }

void RouterPushUi::navigate(const GuardianPushRoute& route) {
    if (!router_) return;
    // A push leaves the current page underneath to return to, while go replaces the location.
    if (pushesAboveShell(route)) router_->push(locationOf(route));
    else router_->go(locationOf(route));
}

// --- holders -------------------------------------------------------------------

const state::Provider<std::shared_ptr<GuardianPushConditionHolder>> guardianPushConditionProvider{
    QStringLiteral("guardianPushConditionProvider"), [](state::Scope& scope) {
        auto settings = scope.read(settingsControllersProvider);
        auto applied = scope.read(appliedDocumentProvider);
        auto self = scope.read(selfGuardianStatusProvider);
        // The callback holds weak pointers, so the condition does not keep its sources alive.
        std::weak_ptr<SettingsControllers> weakSettings = settings;
        std::weak_ptr<AppliedDocumentHolder> weakApplied = applied;
        std::weak_ptr<SelfGuardianStatusHolder> weakSelf = self;
        auto holder = std::make_shared<GuardianPushConditionHolder>([weakSettings, weakApplied, weakSelf] {
            auto s = weakSettings.lock();
            auto a = weakApplied.lock();
            auto g = weakSelf.lock();
            // A vanished source reads as unknown rather than notGuardian, so teardown does not
            // look like leaving the role.
            if (!s || !a || !g) return GuardianPushCondition::unknown;
            return guardianPushCondition(s->deviceRole(), s->onboardingCompleted(), {!a->isLoading(), a->mode()},
                                         g->status());
        });
        // Each value read in the callback needs its signal followed here; without that, the
        // condition would stay stale after a change.
        holder->follow(settings.get(), &SettingsControllers::deviceRoleChanged);
        holder->follow(settings.get(), &SettingsControllers::onboardingCompletedChanged);
        holder->follow(applied.get(), &AppliedDocumentHolder::changed);
        holder->follow(self.get(), &SelfGuardianStatusHolder::changed);
        return holder;
    }};

const state::Provider<std::shared_ptr<GuardianPushListener>> guardianPushListenerProvider{
    QStringLiteral("guardianPushListenerProvider"), [](state::Scope& scope) {
        auto settings = scope.read(settingsControllersProvider);
        auto database = scope.read(appDatabaseProvider);
        auto router = scope.read(routerProvider);
        // Made so that the platform's push channel exists; it delivers nothing here.
        if (scope.isProvided(pushChannelProvider)) (void)scope.read(pushChannelProvider);

        GuardianPushDeps deps;
        deps.condition = scope.read(guardianPushConditionProvider);
        std::weak_ptr<SettingsControllers> weakSettings = settings;
        deps.preferences = [weakSettings] {
            QMap<AlertPreference, bool> map;
            // If the settings are already gone, the map is simply empty.
            if (auto s = weakSettings.lock()) {
                for (const auto& [preference, enabled] : s->alertPreferences()) map.insert(preference, enabled);
            }
            return map;
        };
        // Absent until the supervision services are composed: nothing to save to then.
        if (scope.isProvided(alertSettingsSyncProvider)) deps.alertSync = scope.read(alertSettingsSyncProvider);
        // The isProvided test comes first so that an unprovided value is not read. The registrar
        // is fetched only when push is available and otherwise stays null, which the coroutines
        // also check.
        deps.pushAvailable = scope.isProvided(pushAvailableProvider) && scope.read(pushAvailableProvider);
        if (deps.pushAvailable) deps.registrar = scope.read(pushRegistrarProvider);
        // The zone is read once, when the listener is built, and every later save sends that same
        // name.
        const QString zone = scope.isProvided(localTimezoneProvider) ? scope.read(localTimezoneProvider) : QString();
        deps.timeZone = [zone] { return zone; };
        std::weak_ptr<AppDatabase> weakDb = database;
        deps.deviceById = [weakDb](QString id) { return lookupDevice(weakDb, std::move(id)); };
        deps.ui = std::make_shared<RouterPushUi>(router.get());

        auto listener = std::make_shared<GuardianPushListener>(std::move(deps));
        QObject::connect(settings.get(), &SettingsControllers::alertPreferencesChanged, listener.get(),
                         &GuardianPushListener::onPreferencesChanged);
        auto lifecycle = scope.read(appLifecycleProvider);
        QObject::connect(lifecycle.get(), &platform::AppLifecycle::resumed, listener.get(),
                         &GuardianPushListener::onResumed);
        // Started last, because start() may launch firstEntry immediately, and by then the
        // dependencies and both connections must be in place.
        listener->start();
        return listener;
    }};

}  // namespace murvello
