/*
 * Gathers the holders behind the child's pages into one port: link, coin ledger, day, wallet,
 * content and the applied rule set. A change in any of them goes out as changed(), and a change in
 * the ledger, day or content also starts a new computation of the missions. That computation first
 * lets the economy pay what is due, then works out the progress, and stores its result only if no
 * newer one has begun. Trades and finished lessons or games are passed to the economy, and their
 * effect returns through the holders.
 */
#include "features/kid/kid_home_port.h"

#include <QPointer>

#include "core/holders/app_holders.h"
#include "core/content/content_holders.h"
#include "util/detached.h"
#include "features/kid/kid_attempt.h"
#include "core/holders/enforcement_holders.h"

namespace murvello {

KidHomePort::KidHomePort(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    // Link, events, day and wallet are used without a test and must be set; content, applied and
    // enforcement may be null.
    connect(parts_.link.get(), &KidLinkController::changed, this, &KidHomePort::changed);
    connect(parts_.events.get(), &KidCoinEventsHolder::changed, this, &KidHomePort::changed);
    connect(parts_.day.get(), &KidDayHolder::changed, this, &KidHomePort::changed);
    connect(parts_.wallet.get(), &KidWalletHolder::changed, this, &KidHomePort::changed);
    if (parts_.content) connect(parts_.content.get(), &ContentBundleHolder::changed, this, &KidHomePort::changed);
    if (parts_.applied) connect(parts_.applied.get(), &AppliedDocumentHolder::changed, this, &KidHomePort::changed);
    if (parts_.enforcement) {
        connect(parts_.enforcement.get(), &AsyncHolderBase::changed, this, &KidHomePort::changed);
    }
    // Connected after the plain forwarding, so one ledger change is announced at once with the
    // missions as they were, and again when the new ones are ready.
    connect(parts_.events.get(), &KidCoinEventsHolder::changed, this, &KidHomePort::refreshMissions);
    connect(parts_.day.get(), &KidDayHolder::changed, this, &KidHomePort::refreshMissions);
    if (parts_.content) {
        connect(parts_.content.get(), &ContentBundleHolder::changed, this, &KidHomePort::refreshMissions);
    }
    // The holders may already be filled and have nothing more to signal, so the first computation
    // is started here.
    refreshMissions();
}

void KidHomePort::refreshMissions() {
    // Each refresh takes a new number, which makes the results of those still running out of date.
    detached(computeMissions(++missionsGeneration_), "kid missions");
}

// A payment made by the settlement changes the ledger, which computes the
// missions once more; that second settlement finds nothing new to pay.
QCoro::Task<void> KidHomePort::computeMissions(int generation) {
    QPointer<KidHomePort> self(this);
    const ContentBundlePtr content = bundle();
    // A copy, because the ledger can change while the settlement below is awaited.
    const auto rows = events();
    if (!content || !rows) {
        // The content can fail after the ledger's change was announced: the
        // screen hears of the failure here, or it waits for ever.
        const bool failed = contentFailed();
        // Announced only on a real change of the flag, so repeated calls without content stay
        // quiet. Missions computed earlier are left in place.
        if (failed != missionsFailed_) {
            missionsFailed_ = failed;
            emit changed();
        }
        co_return;
    }
    const ContentPlatform platform = parts_.platform;
    const auto today = this->today();
    QList<MissionProgress> result;
    bool failed = false;
    // Without a day no progress can be counted: the platform's missions are still listed, marked
    // as unavailable, and nothing is settled.
    if (!today) {
        for (const Mission& mission : content->missions()) {
            if (!mission.availableOn(platform)) continue;
            result.append(MissionProgress{mission, false, 0, 0, MissionUnavailableReason::usageUnsupported});
        }
    } else {
        auto economy = parts_.economy;
        auto settling = kidAttempt(economy->settleMissions(content->missions(), platform, std::nullopt), "kid missions");
        // A failed settlement leaves the result unused; missions_ is emptied below so that old
        // progress is not shown as current.
        failed = !co_await std::move(settling);
        if (!failed) {
            for (const Mission& mission : content->missions()) {
                if (!mission.availableOn(platform)) continue;
                result.append(missionProgressOf(mission, *today, *rows, platform, std::nullopt));
            }
        }
    }
    // If computation 3 is still waiting when a ledger change starts number 4, number 3 ends here
    // and cannot overwrite the newer result. self is tested first, since the counter belongs to
    // the port.
    if (!self || generation != missionsGeneration_) co_return;
    missionsFailed_ = failed;
    if (failed) missions_.reset();
    else missions_ = result;
    emit changed();
}

ContentBundlePtr KidHomePort::bundle() const {
    // With a content holder, the fixed content is not used as a fallback, even while the holder
    // has no bundle.
    return parts_.content ? parts_.content->bundle() : parts_.fixedContent;
}

std::optional<QList<BadgeProgress>> KidHomePort::badges() const {
    const ContentBundlePtr content = bundle();
    const auto& rows = events();
    // Empty means not known yet, which differs from a list without badges.
    if (!content || !rows) return std::nullopt;
    return badgesProgressOf(content->badges(), *rows, parts_.platform, std::nullopt);
}

void KidHomePort::retryContent() {
    if (parts_.content) parts_.content->retry();
}

bool KidHomePort::contentFailed() const { return parts_.content && parts_.content->hasError(); }

KidTradeBlock KidHomePort::tradeBlock() const {
    KidTradeInputs inputs;
    inputs.platform = parts_.platform;
    inputs.day = parts_.day->day();
    // Quotas are taken only from a document that has finished loading; otherwise the inputs keep
    // their default.
    if (parts_.applied && !parts_.applied->isLoading() && parts_.applied->document()) {
        inputs.quotas = parts_.applied->document()->quotas;
    }
    inputs.wallet = parts_.wallet->wallet();
    return kidTradeBlockOf(inputs);
}

std::optional<bool> KidHomePort::parentalInForce() const {
    // The enforcement's own report comes first on any platform. Without it, only Windows can
    // answer from the applied rule set's mode, and an empty result means that it cannot be told.
    if (parts_.enforcement && parts_.enforcement->value() && parts_.enforcement->value()->parental) {
        return std::holds_alternative<ParentalApplied>(*parts_.enforcement->value()->parental);
    }
    if (parts_.platform != ContentPlatform::windows) return std::nullopt;
    if (!parts_.applied || parts_.applied->isLoading()) return std::nullopt;
    return parts_.applied->mode() == RuleSetMode::parental;
}

QCoro::Task<KidTradeOutcome> KidHomePort::trade() {
    // The coroutine keeps its own share of the economy, so a trade under way can finish after the
    // port is gone.
    auto economy = parts_.economy;
    auto task = economy->trade();
    co_return co_await std::move(task);
}

// The lesson is taken by value and so lives in the coroutine, independent of the bundle it came
// from; completeGame() does the same with its game.
QCoro::Task<KidEarnOutcome> KidHomePort::completeLesson(int correct, Lesson lesson) {
    auto economy = parts_.economy;
    auto task = economy->completeLesson(correct, std::move(lesson));
    co_return co_await std::move(task);
}

QCoro::Task<KidEarnOutcome> KidHomePort::completeGame(int correct, Game game, int rounds) {
    auto economy = parts_.economy;
    auto task = economy->completeGame(correct, std::move(game), rounds);
    co_return co_await std::move(task);
}

}  // namespace murvello
