/*
 * Turns the state read through KidHomePort into the texts, figures and list rows of the kid home
 * screen. The four list models are the only screen data kept here; the getters work out their
 * answer from the port at each call. refresh() runs when the port is set, when it reports a change
 * and when the language changes: it rebuilds the lists, then emits changed() so that bindings read
 * the getters again. Data that has not arrived is an empty optional and ends up as a dash, an
 * empty text or a loading state. trade() goes through operation_, whose busy state blocks a second
 * trade, and reports by message().
 */
#include "features/kid/kid_home_view_model.h"

#include <QTextBoundaryFinder>

#include <algorithm>

#include <cmath>

#include "core/kid/kid_progress.h"
#include "util/detached.h"
#include "features/kid/kid_attempt.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

// 180 coins: the 60-minute wallet cap.
constexpr double kCoinsCap = 180.0;

// The text key doubles as the row's identifier, so a stat keeps its identity when its value or the
// language changes. The map keys must match the names weekStats_ is built with.
ValueRow stat(const QString& value, const char* label, const QString& caption) {
    return {QString::fromLatin1(label),
            {{QStringLiteral("value"), value},
             {QStringLiteral("label"), texts().text(label)},
             {QStringLiteral("caption"), caption}}};
}

// An unavailable badge is never earned, whatever its progress.
bool badgeEarned(const BadgeProgress& badge) {
    // Reaching the target is enough: with a target of 5, progress 5 is earned and 4 is not. The
    // count and the tiles both use this test, so they cannot disagree.
    return !badge.unavailable && badge.progress >= badgeTarget(badge.badge.rule);
}

}  // namespace

// The first refresh() runs without a port. It still gives the week list its four rows, with dashes
// for values, while the other lists stay empty.
KidHomeViewModel::KidHomeViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidHomeViewModel::refresh);
    refresh();
}

// The old port is disconnected before the pointer is replaced, otherwise its later changes would
// still refresh this screen. Only links from that port are cut, so the language connection
// survives. A null port is valid and brings back the empty state.
void KidHomeViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &KidHomePort::changed, this, &KidHomeViewModel::refresh);
    refresh();
}

// The lists are replaced before changed() goes out, so whoever reacts to the signal finds rows
// that agree with the getters.
void KidHomeViewModel::refresh() {
    weekStats_.replace(weekStatRows());
    subjects_.replace(subjectRows());
    missions_.replace(missionRows());
    badges_.replace(badgeRows());
    emit changed();
}

// A missing profile, a missing name and a name of blanks alone all lead to the greeting without a
// name.
QString KidHomeViewModel::greeting() const {
    const auto name = port_ && port_->profile() ? port_->profile()->displayName : std::nullopt;
    return name && !name->trimmed().isEmpty() ? texts().format("kidHomeHiName", {name->trimmed()})
                                              : texts().text("kidHomeHi");
}

QString KidHomeViewModel::subtitle() const {
    const bool hasGrade = port_ && port_->profile() && port_->profile()->grade;
    const QString grade = hasGrade ? QString::number(port_->profile()->grade.value_or(0)) : QString();
    // The two branches have different types, so the result is a temporary copy of the port's list.
    // The const reference keeps that copy alive to the end of the function.
    const auto& list = port_ ? port_->missions() : std::nullopt;
    if (list) {
        int done = 0;
        for (const MissionProgress& mission : *list) done += mission.earnedToday ? 1 : 0;
        const QString doneText = QString::number(done);
        const QString total = QString::number(list->size());
        return hasGrade ? texts().format("kidHomeGradeQuests", {grade, doneText, total})
                        : texts().format("kidHomeQuests", {doneText, total});
    }
    // Without a mission list, loading or failed, the grade stands alone; without a grade as well
    // the line is empty.
    return hasGrade ? texts().format("kidYearGrade", {grade}) : QString();
}

// An existing list wins over the failure flag, and no port at all counts as loading.
KidHomeViewModel::SectionState KidHomeViewModel::missionsState() const {
    if (port_ && port_->missions()) return SectionState::Ready;
    return port_ && port_->missionsFailed() ? SectionState::Failed : SectionState::Loading;
}

std::vector<ValueRow> KidHomeViewModel::missionRows() const {
    std::vector<ValueRow> rows;
    const auto& list = port_ ? port_->missions() : std::nullopt;
    if (!list) return rows;
    for (const MissionProgress& mission : *list) {
        QString subtitle;
        // The reason a mission is unavailable is tested before earnedToday, so it decides the
        // subtitle even for a mission already earned. The earned value in the row is passed on
        // unchanged either way.
        if (mission.unavailableReason) {
            switch (*mission.unavailableReason) {
            case MissionUnavailableReason::platform: subtitle = texts().text("kidHomePhoneOnly"); break;
            case MissionUnavailableReason::usagePermissionMissing: subtitle = texts().text("kidHomeNeedsUsage"); break;
            case MissionUnavailableReason::usageUnsupported:
            case MissionUnavailableReason::usageFailed: subtitle = texts().text("kidHomeNoScreenTime"); break;
            }
        } else if (mission.earnedToday) {
            subtitle = texts().text("kidHomeCoinsEarned");
        } else {
            subtitle = texts().format("kidHomeOf", {QString::number(mission.progress), QString::number(mission.target)});
        }
        rows.push_back({mission.mission.id, QVariantMap{
            {QStringLiteral("title"), mission.mission.title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("earned"), mission.earnedToday},
            {QStringLiteral("pill"),
             QStringLiteral("+") + QString::number(mission.mission.rewardMinutes * kid_economy::kCoinsPerMinute)},
        }});
    }
    return rows;
}

// Failed stands for the learning content alone. When the content is there and the ledger is not,
// badges() has no value and the section stays in Loading.
KidHomeViewModel::SectionState KidHomeViewModel::badgesState() const {
    if (badgesReady()) return SectionState::Ready;
    return port_ && port_->contentFailed() ? SectionState::Failed : SectionState::Loading;
}

void KidHomeViewModel::retryContent() {
    if (port_) port_->retryContent();
}

// Unavailable badges count in the total but never as earned: 3 earned, 2 open and 1 unavailable
// give the figures 3 and 6.
QString KidHomeViewModel::badgesCount() const {
    const auto list = port_ ? port_->badges() : std::nullopt;
    if (!list) return QString();
    const auto earned = std::count_if(list->begin(), list->end(), badgeEarned);
    return texts().format("kidHomeOf", {QString::number(earned), QString::number(list->size())});
}

std::vector<ValueRow> KidHomeViewModel::badgeRows() const {
    std::vector<ValueRow> tiles;
    for (const BadgeProgress& badge : port_ ? port_->badges().value_or(QList<BadgeProgress>{}) : QList<BadgeProgress>{}) {
        const bool earned = badgeEarned(badge);
        const QString status =
            badge.unavailable ? texts().text("kidHomePhoneOnly")
            : earned          ? texts().text("kidHomeBadgeEarned")
                              : texts().format("kidHomeOf", {QString::number(badge.progress),
                                                             QString::number(badgeTarget(badge.badge.rule))});
        tiles.push_back({badge.badge.id, QVariantMap{
            {QStringLiteral("name"), badge.badge.name},
            {QStringLiteral("icon"), badge.badge.icon},
            {QStringLiteral("status"), status},
            {QStringLiteral("earned"), earned},
            {QStringLiteral("semantics"), badge.badge.name + QStringLiteral(". ") + status},
        }});
    }
    return tiles;
}

QString KidHomeViewModel::avatarLetter() const {
    const auto name = port_ && port_->profile() ? port_->profile()->displayName : std::nullopt;
    const QString trimmed = name ? name->trimmed() : QString();
    if (trimmed.isEmpty()) return QString();
    // Cuts at a grapheme boundary rather than after one QChar, so a surrogate pair or a letter
    // with a combining accent is not split. If no boundary is found, one code unit is taken.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

// None means that the day or the ledger is still unknown, which differs from a streak of 0:
// hasStreak() is false for the first and true for the second.
std::optional<int> KidHomeViewModel::streakValue() const {
    if (!port_) return std::nullopt;
    const auto today = port_->today();
    const auto& events = port_->events();
    if (!today || !events) return std::nullopt;
    return currentStreak(*events, *today);
}

QString KidHomeViewModel::streakLabel() const { return texts().plural("kidHomeStreak", streak()); }

QString KidHomeViewModel::coinsFigure() const {
    const auto& wallet = port_ ? port_->wallet() : std::nullopt;
    return wallet ? QString::number(wallet->coins()) : QStringLiteral("—");
}

// Only the fraction is clamped: 90 coins give 0.5 and 200 give 1.0, while coinsFigure() would
// still show 200.
double KidHomeViewModel::coinsFraction() const {
    const auto& wallet = port_ ? port_->wallet() : std::nullopt;
    return wallet ? std::clamp(static_cast<double>(wallet->coins()) / kCoinsCap, 0.0, 1.0) : 0.0;
}

QString KidHomeViewModel::coinsSemantics() const {
    const auto& wallet = port_ ? port_->wallet() : std::nullopt;
    return wallet ? texts().format("kidHomeCoinsOfCap", {QString::number(wallet->coins())}) : QString();
}

// The order of the checks matters: the wallet has to exist before its balance is read, and an
// unsupported trade has to be ruled out before coins are counted towards one.
QString KidHomeViewModel::statusLine() const {
    const auto& wallet = port_ ? port_->wallet() : std::nullopt;
    if (!wallet) return texts().text("kidHomeLoading");
    // Where no trade can happen, offering one (or counting coins towards it)
    // would contradict the note: the note alone says how things are here.
    if (!tradeVisible()) return kidTradeHint(texts(), KidTradeBlock::unsupported, wallet->balance);
    const auto missing = kidCoinsMissing(wallet->balance);
    if (missing > 0) return texts().plural("kidHomeCoinsMissing", missing);
    // The integer division drops the part that does not fill a whole step. If the step were 15, a
    // balance of 40 would give 40 / 15 * 15 = 30.
    const auto step = kid_economy::kTradeMinutes;
    return texts().format("kidHomeCanTrade", {QString::number(wallet->balance / step * step)});
}

// Includes busy(), so the button goes off while a trade runs; operation_ emits changed() through
// the callback it was given in the header.
bool KidHomeViewModel::tradeEnabled() const {
    return port_ && !busy() && port_->tradeBlock() == KidTradeBlock::none;
}

// Without a port the button stays visible, though tradeEnabled() keeps it off. It is hidden only
// once the port says that trading is unsupported.
bool KidHomeViewModel::tradeVisible() const { return !port_ || port_->tradeBlock() != KidTradeBlock::unsupported; }

QString KidHomeViewModel::tradeHint() const {
    if (!port_) return QString();
    const auto& wallet = port_->wallet();
    return kidTradeHint(texts(), port_->tradeBlock(), wallet ? wallet->balance : 0);
}

// Comparing with false is deliberate: an undecided, empty optional does not equal false, so the
// notice waits for a definite no. Negating the optional would test for the missing value instead.
bool KidHomeViewModel::showNoRules() const { return port_ && port_->parentalInForce() == false; }

std::vector<ValueRow> KidHomeViewModel::weekStatRows() const {
    std::optional<KidWeekSummary> week;
    if (port_ && port_->today() && port_->events()) week = weekSummaryOf(*port_->events(), *port_->today());
    const QString none = QStringLiteral("—");
    // Guards the division below and also selects the caption, so a week without questions shows a
    // dash and its own text instead of a percentage.
    const bool answered = week && week->questionsAnswered > 0;
    // 100.0 makes the division a floating-point one, and lround rounds halves away from zero: 7
    // right of 9 gives 78%, 1 of 8 gives 12.5 and so 13%.
    const QString percent =
        answered ? QString::number(std::lround(100.0 * week->questionsRight / week->questionsAnswered)) + QStringLiteral("%")
                 : none;
    return {
        stat(week ? QString::number(week->questionsAnswered) : none, "kidHomeWeekQuestions",
             texts().text("kidHomeWeekQuestionsCaption")),
        stat(percent, "kidHomeWeekCorrect",
             answered ? texts().format("kidHomeWeekCorrectCaption", {QString::number(week->questionsRight),
                                                                     QString::number(week->questionsAnswered)})
                      : texts().text("kidHomeWeekNoQuestions")),
        stat(week ? QString::number(week->gamesPlayed) : none, "kidHomeWeekMatches",
             texts().text("kidHomeWeekMatchesCaption")),
        stat(week ? QString::number(week->bestStreak) : none, "kidHomeWeekStreak",
             texts().text("kidHomeWeekStreakCaption")),
    };
}

// Needs the content, the ledger and a grade together; if one is missing there is no value.
// showSubjects(), the rows, the totals and the tip all rest on this, so they appear and vanish
// together.
std::optional<QList<SubjectProgress>> KidHomeViewModel::subjectProgress() const {
    if (!port_) return std::nullopt;
    const auto bundle = port_->bundle();
    const auto& events = port_->events();
    const auto& profile = port_->profile();
    if (!bundle || !events || !profile || !profile->grade) return std::nullopt;
    return subjectsProgressOf(*bundle, *events, profile->grade.value_or(0));
}

QString KidHomeViewModel::subjectsLabel() const {
    const auto grade = port_ && port_->profile() ? port_->profile()->grade : std::nullopt;
    return grade ? texts().format("kidHomeSubjectsLabel", {QString::number(*grade)}) : QString();
}

// Without subject progress both sums stay 0, and the text is still built from them.
QString KidHomeViewModel::subjectsTotal() const {
    int completed = 0;
    int total = 0;
    for (const auto& subject : subjectProgress().value_or(QList<SubjectProgress>{})) {
        completed += subject.completed;
        total += subject.total;
    }
    return texts().format("kidHomeSubjectsTotal", {QString::number(completed), QString::number(total)});
}

std::vector<ValueRow> KidHomeViewModel::subjectRows() const {
    std::vector<ValueRow> rows;
    for (const auto& subject : subjectProgress().value_or(QList<SubjectProgress>{})) {
        const QString completed = QString::number(subject.completed);
        const QString total = QString::number(subject.total);
        rows.push_back({subject.subject.id, QVariantMap{
            {QStringLiteral("name"), subject.subject.name},
            {QStringLiteral("icon"), subject.subject.icon},
            {QStringLiteral("tint"), subject.subject.tint},
            {QStringLiteral("trailing"), texts().format("kidHomeOf", {completed, total})},
            {QStringLiteral("semantics"),
             subject.subject.name + QStringLiteral(". ") + texts().format("kidHomeSubjectsTotal", {completed, total})},
        }});
    }
    return rows;
}

// No subjects means no tip at all, whereas subjects without a weakest one give the all-done text.
QString KidHomeViewModel::tip() const {
    const auto subjects = subjectProgress();
    if (!subjects || subjects->isEmpty()) return QString();
    const auto weakest = kidWeakestSubject(*subjects);
    return weakest ? texts().format("kidHomeTip", {weakest->subject.name}) : texts().text("kidHomeTipAllDone");
}

void KidHomeViewModel::trade() { detached(tradeAsync(), "kid trade"); }

QCoro::Task<void> KidHomeViewModel::tradeAsync() {
    // Checked here as well as in the button's state, because a call can arrive after the state has
    // changed.
    if (!tradeEnabled()) co_return;
    // The port can be destroyed or replaced during the wait. This local QPointer stays on the port
    // the trade began with and turns null if that port goes away.
    QPointer<KidHomePort> port(port_);
    auto trading = operation_.run([port] { return kidAttempt(port->trade(), "kid trade"); });
    const auto traded = co_await std::move(trading);
    // Three things end this without a message: the operation did not succeed, the attempt gave no
    // outcome, or the port is gone. The value is an optional inside an optional, hence the two
    // dereferences below.
    if (!traded.succeeded() || !*traded.value || !port) co_return;
    // Read after the wait, so the message uses the balance the port holds now, not the one from
    // before the trade.
    const auto& wallet = port->wallet();
    emit message(kidTradeMessage(texts(), **traded.value, wallet ? wallet->balance : 0));
}

}  // namespace murvello
