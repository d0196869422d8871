/*
 * Presents a focus session as a card with a choice of lengths, a clock and a reward text. The
 * running and finished states come from the session controller, while the card itself keeps the
 * selected length. Session, selection and language changes all emit changed, which refills the
 * choice rows.
 */
#include "features/gamification/focus_card_view_model.h"

#include <QVariantMap>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/gamification/folego_engine.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

// The pills are built from this list and select checks against it, so a length added here is both
// shown and accepted.
constexpr std::array<int, 4> kLengths{15, 25, 45, 90};

}  // namespace

FocusCardViewModel::FocusCardViewModel(QObject* parent)
    : QObject(parent),
      choices_(new ValueRowsModel({QStringLiteral("minutes"), QStringLiteral("label"), QStringLiteral("semantics"),
                                   QStringLiteral("selected")},
                                  this)) {
    // The choices follow every change, row by row: a new selection redraws
    // only the two pills it concerns.
    connect(this, &FocusCardViewModel::changed, this, [this] { choices_->replace(choiceRows()); });
    // No changed has been emitted yet, so the first rows are filled by hand.
    choices_->replace(choiceRows());
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &FocusCardViewModel::changed);
}

void FocusCardViewModel::setSession(QObject* session) {
    // An object of another type casts to null and so clears the session, just as null does.
    auto* controller = qobject_cast<FocusSessionController*>(session);
    if (session_ == controller) return;
    if (session_) disconnect(session_, nullptr, this, nullptr);
    session_ = controller;
    if (session_) connect(session_, &FocusSessionController::stateChanged, this, &FocusCardViewModel::changed);
    emit changed();
}

bool FocusCardViewModel::running() const {
    return session_ && session_->state().kind == FocusSessionState::Kind::running;
}

bool FocusCardViewModel::finished() const {
    return session_ && session_->state().kind == FocusSessionState::Kind::finished;
}

QString FocusCardViewModel::clockText() const {
    if (running()) return ui::formatCountdown(std::chrono::seconds(session_->remainingSeconds()));
    // Without a running session the clock previews the selected length, padded to two digits: 25
    // gives "25:00".
    return QStringLiteral("%1:00").arg(selected_, 2, 10, QLatin1Char('0'));
}

QString FocusCardViewModel::caption() const {
    return texts().text(running() ? "gamificationFocusRunning" : "gamificationFocusIdle");
}

QString FocusCardViewModel::rewardText() const {
    // Also guards the next line, since finished is false without a session.
    if (!finished()) return {};
    return texts().format("gamificationFocusAdded", {QString::number(session_->rewardMinutes())});
}

std::vector<ValueRow> FocusCardViewModel::choiceRows() const {
    std::vector<ValueRow> rows;
    for (const int minutes : kLengths) {
        // The minutes serve as the row's key, so a move from 25 to 45 keeps the same four keys and
        // alters only the selected flag of two rows.
        rows.push_back({QString::number(minutes),
                        QVariantMap{
                            {QStringLiteral("minutes"), minutes},
                            {QStringLiteral("label"), QString::number(minutes)},
                            {QStringLiteral("semantics"),
                             texts().format("gamificationFocusChoiceSemantics", {QString::number(minutes)})},
                            {QStringLiteral("selected"), minutes == selected_},
                        }});
    }
    return rows;
}

QString FocusCardViewModel::startLabel() const {
    // The reward is worked out from the selection before the start; rewardText instead reads what
    // the session itself reports.
    return texts().format("gamificationFocusStart", {QString::number(folegoRewardFor(selected_))});
}

void FocusCardViewModel::select(int minutes) {
    // A length outside the list, such as 30, or the one already selected changes nothing and emits
    // nothing.
    if (std::find(kLengths.begin(), kLengths.end(), minutes) == kLengths.end() || minutes == selected_) return;
    selected_ = minutes;
    emit changed();
}

void FocusCardViewModel::start() {
    // Emits nothing here; the card updates through the session's stateChanged.
    if (session_) session_->startSession(selected_);
}

void FocusCardViewModel::abandon() {
    if (session_) session_->abandonSession();
}

}  // namespace murvello
