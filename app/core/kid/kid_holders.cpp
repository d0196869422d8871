/*
 * Holds the kid link, the coin rows, the day and the wallet as Qt objects that emit changed(), and
 * wires them up as providers. A ledger change reaches the events holder first, which makes the day
 * holder resolve again and the wallet holder recompute. When that resolution ends, the day
 * holder's own signal recomputes the wallet once more. Callbacks that could outlive their holder
 * watch it through a QPointer.
 */
#include "core/kid/kid_holders.h"

#include <QGuiApplication>
#include <QPointer>

#include "core/kid/kid_profile_store.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "util/detached.h"

namespace murvello {

namespace {

// The parameters live in the coroutine's frame, so the economy stays alive across the await even
// if the holder is destroyed. When done runs, either the day or the error is set.
QCoro::Task<void> resolveInto(QPointer<KidDayHolder> holder, std::shared_ptr<KidEconomyService> economy,
                              std::function<void(std::optional<KidDayResolution>, std::exception_ptr)> done) {
    std::optional<KidDayResolution> day;
    std::exception_ptr error;
    try {
        auto resolving = economy->resolveDay();
        day.emplace(co_await std::move(resolving));
    } catch (...) {
        error = std::current_exception();
    }
    // If the holder was destroyed during the await, the result is dropped.
    if (holder) done(day, error);
}

}  // namespace

KidLinkController::KidLinkController(std::shared_ptr<KidProfileStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)), link_(store_->link()) {
    // link_ was filled from the store above, so readers have a state before the first change
    // arrives.
    QPointer<KidLinkController> self(this);
    subscription_ = store_->changes().listen([self](const KidLink& link) {
        if (!self) return;
        self->link_ = link;
        emit self->changed();
    });
}

QString KidLinkController::statusName() const {
    // Without a default case, compilers that check switches can point out a status added later.
    switch (link_.status) {
        case KidLinkStatus::unpaired: return QStringLiteral("unpaired");
        case KidLinkStatus::paired: return QStringLiteral("paired");
        case KidLinkStatus::leftAwaitingPin: return QStringLiteral("leftAwaitingPin");
    }
    return {};
}

KidCoinEventsHolder::KidCoinEventsHolder(std::shared_ptr<KidEconomyService> economy, QObject* parent)
    : QObject(parent) {
    QPointer<KidCoinEventsHolder> self(this);
    subscription_ = economy->watchEvents().listen([self](const QList<KidCoinEvent>& rows) {
        if (!self) return;
        self->rows_ = rows;
        emit self->changed();
    });
}

KidDayHolder::KidDayHolder(std::shared_ptr<KidEconomyService> economy, std::shared_ptr<KidCoinEventsHolder> events,
                           QObject* parent)
    : QObject(parent), economy_(std::move(economy)), events_(std::move(events)) {
    // Payments move the day watermark along with the ledger, so the day is judged again after each
    // change of rows.
    connect(events_.get(), &KidCoinEventsHolder::changed, this, &KidDayHolder::resolve);
    dayCheck_ = new QTimer(this);
    // Midnight sends no signal, so the day is polled; a new one is noticed within about a minute
    // while the event loop runs.
    dayCheck_->setInterval(60 * 1000);
    connect(dayCheck_, &QTimer::timeout, this, &KidDayHolder::checkDay);
    dayCheck_->start();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Timers may stand still while the app is suspended, so a return to the foreground checks
        // at once.
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) checkDay();
        });
    }
    resolve();
}

void KidDayHolder::checkDay() {
    // Only local day keys are compared, so a tick within the same day asks neither the adapter nor
    // the database.
    if (economy_->localDayNow() != checkedDay_) resolve();
}

void KidDayHolder::resolve() {
    // Noted before the outcome is known: a resolution that fails isn't repeated every minute, but
    // waits for the next day or ledger change.
    checkedDay_ = economy_->localDayNow();
    // If resolutions 4 and 5 overlap and 4 ends last, generation_ is already 5 and the result of 4
    // is ignored.
    const int generation = ++generation_;
    QPointer<KidDayHolder> self(this);
    detached(resolveInto(self, economy_,
                         [self, generation](std::optional<KidDayResolution> day, std::exception_ptr error) {
                             // An older resolution that ends late never hides a newer one.
                             if (!self || generation != self->generation_) return;
                             // Both fields are replaced together, so a success clears an old error
                             // and a failure clears an old day.
                             self->day_ = day;
                             self->error_ = error;
                             emit self->changed();
                         }),
             "KidDayHolder.resolve");
}

// Gives none before the first result, after an error, and for a rolled back or unavailable day.
// The wallet then still has its balance but no daily sums.
std::optional<QString> KidDayHolder::resolvedKey() const {
    if (!day_) return std::nullopt;
    if (const auto* resolved = std::get_if<KidDayResolved>(&*day_)) return resolved->dayKey;
    return std::nullopt;
}

KidWalletHolder::KidWalletHolder(std::shared_ptr<KidCoinEventsHolder> events, std::shared_ptr<KidDayHolder> day,
                                 QObject* parent)
    : QObject(parent), events_(std::move(events)), day_(std::move(day)) {
    connect(events_.get(), &KidCoinEventsHolder::changed, this, &KidWalletHolder::recompute);
    connect(day_.get(), &KidDayHolder::changed, this, &KidWalletHolder::recompute);
    // Rows may have arrived before the connections above were made, so the first computation
    // doesn't wait for a signal.
    recompute();
}

void KidWalletHolder::recompute() {
    // Until rows have been delivered the wallet is left alone and no signal goes out, so a ledger
    // not yet read isn't shown as an empty one.
    if (!events_->rows()) return;
    wallet_ = KidWallet::of(*events_->rows(), day_->resolvedKey());
    emit changed();
}

const state::Provider<std::shared_ptr<KidLinkController>> kidLinkProvider{
    "kidLinkProvider",
    [](state::Scope& scope) { return std::make_shared<KidLinkController>(scope.read(kidProfileStoreProvider)); }};

const state::Provider<std::shared_ptr<DerivedValue<bool>>> kidPairedProvider{
    "kidPairedProvider", [](state::Scope& scope) {
        auto link = scope.read(kidLinkProvider);
        // The lambda's shared pointer keeps the controller alive for as long as the function is
        // held; follow() gets only a raw pointer.
        auto paired = std::make_shared<DerivedValue<bool>>([link] { return link->paired(); });
        paired->follow(link.get(), &KidLinkController::changed);
        return paired;
    }};

const state::Provider<std::shared_ptr<DerivedValue<std::optional<KidProfile>>>> kidProfileProvider{
    "kidProfileProvider", [](state::Scope& scope) {
        auto link = scope.read(kidLinkProvider);
        auto profile = std::make_shared<DerivedValue<std::optional<KidProfile>>>([link] { return link->profile(); });
        profile->follow(link.get(), &KidLinkController::changed);
        return profile;
    }};

const state::Provider<std::shared_ptr<KidCoinEventsHolder>> kidCoinEventsProvider{
    "kidCoinEventsProvider",
    [](state::Scope& scope) { return std::make_shared<KidCoinEventsHolder>(scope.read(kidEconomyServiceProvider)); }};

const state::Provider<std::shared_ptr<KidDayHolder>> kidDayProvider{
    "kidDayProvider", [](state::Scope& scope) {
        return std::make_shared<KidDayHolder>(scope.read(kidEconomyServiceProvider), scope.read(kidCoinEventsProvider));
    }};

const state::Provider<std::shared_ptr<KidWalletHolder>> kidWalletProvider{
    "kidWalletProvider", [](state::Scope& scope) {
        return std::make_shared<KidWalletHolder>(scope.read(kidCoinEventsProvider), scope.read(kidDayProvider));
    }};

const state::Provider<ContentPlatform> kidContentPlatformProvider{
    "kidContentPlatformProvider", [](state::Scope& scope) {
        // Every platform other than Windows gets the Android content.
        return scope.read(currentPlatformProvider) == RulePlatform::windows ? ContentPlatform::windows
                                                                           : ContentPlatform::android;
    }};

const state::Provider<Clock> kidClockProvider{
    "kidClockProvider", [](state::Scope&) { return Clock([] { return QDateTime::currentDateTimeUtc(); }); }};

}  // namespace murvello
