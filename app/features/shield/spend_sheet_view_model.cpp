/*
 * Backs the trade of minutes for a temporary unblock with three models: the sheet that picks an
 * amount and runs the trade, the button that decides whether a row offers it, and the pill that
 * shows the time left. Each one reads live values from its port and passes on the port's changed
 * signal, so QML reads its properties again. In the sheet, select() sets the amount, confirm()
 * starts the trade as a coroutine, and finished or message reports how it went. While a trade
 * runs, selecting and cancelling are ignored, and a result that arrives after the sheet was
 * dismissed or reopened is not shown.
 */
#include "features/shield/spend_sheet_view_model.h"

#include <QDebug>

#include <algorithm>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/holders/app_holders.h"
#include "core/gamification/gamification_models.h"
#include "core/rule_set/rule_set_enums.h"
#include "util/derived_value.h"
#include "util/detached.h"
#include "features/gamification/gamification_holders.h"
#include "features/shield/credit_targets.h"
#include "features/shield/shield_view_model.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {
// The tiles and select() both use this list. Each opening selects 5, so without that entry the
// sheet would open with no tile marked.
constexpr int kAmounts[] = {5, 10, 15};

QDateTime nowOf(const ProtectionHolders& holders) {
    // The holders can supply the time; without a clock of theirs the system's is used.
    return holders.clock ? holders.clock() : QDateTime::currentDateTime();
}
}  // namespace

// --- SpendSheetViewModel ----------------------------------------------------------------

SpendSheetViewModel::SpendSheetViewModel(QObject* parent)
    : ui::SheetViewModel(parent),
      tiles_(new ValueRowsModel({QStringLiteral("minutes"), QStringLiteral("selected"), QStringLiteral("enabled"),
                                QStringLiteral("spoken")},
                               this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &SpendSheetViewModel::changed);
    // Whatever emits changed also rebuilds the tiles, so a setter needs no call of its own. For
    // the same reason updateTiles() must not emit changed, or it would call itself without end.
    connect(this, &SpendSheetViewModel::changed, this, &SpendSheetViewModel::updateTiles);
    // Nothing has emitted changed yet, so the first rows are built by hand. Without a port the
    // balance is 0 and they all start disabled.
    updateTiles();
}

void SpendSheetViewModel::setPort(ProtectionPort* port) {
    if (port_ == port) return;
    // port_ is a QPointer and turns null when the port is deleted, which is why the getters test
    // it on each read.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &ProtectionPort::changed, this, &SpendSheetViewModel::changed);
    emit changed();
}

void SpendSheetViewModel::setTargetMap(const QVariantMap& target) {
    targetMap_ = target;
    // Parsed once here and kept beside the raw map that QML reads back. An unreadable map leaves
    // no target, and the scope note is then empty.
    target_ = ruleTargetFromVariant(target);
    emit changed();
}

void SpendSheetViewModel::setLabel(const QString& label) {
    if (label_ == label) return;
    label_ = label;
    emit changed();
}

QString SpendSheetViewModel::title() const { return texts().text("shieldSpendTitle"); }
QString SpendSheetViewModel::sentence() const { return texts().format("shieldSpendSentence", {label_}); }

QString SpendSheetViewModel::scopeNote() const {
    return target_ ? spendScopeNote(texts(), *target_, label_) : QString();
}

int SpendSheetViewModel::balance() const {
    // Loading or failed counts as nothing to trade.
    if (!port_ || !port_->holders().balance) return 0;
    return port_->holders().balance->total();
}

QString SpendSheetViewModel::balanceText() const {
    return texts().format("shieldBalanceMinutes", {QString::number(balance())});
}

QString SpendSheetViewModel::balanceLine() const {
    // The holder can exist while its detailed balance does not; the plain line covers both cases.
    if (!port_ || !port_->holders().balance || !port_->holders().balance->balance()) {
        return texts().text("shieldAvailable");
    }
    return spendBalanceLine(texts(), *port_->holders().balance->balance(), nowOf(port_->holders()));
}

void SpendSheetViewModel::updateTiles() {
    std::vector<ValueRow> tiles;
    for (int minutes : kAmounts) {
        tiles.push_back(ValueRow{QString::number(minutes),
                                {{QStringLiteral("minutes"), minutes},
                                 {QStringLiteral("selected"), minutes == selected_},
                                 {QStringLiteral("enabled"), balance() >= minutes},
                                 {QStringLiteral("spoken"), texts().format("shieldTileSpoken", {QString::number(minutes)})}}});
    }
    tiles_->replace(std::move(tiles));
}

QString SpendSheetViewModel::confirmLabel() const {
    // Shows what would remain after the trade: 12 minutes with 5 selected gives 7.
    return texts().format("shieldConfirmTrade", {QString::number(balance() - selected_)});
}

QString SpendSheetViewModel::emptyTitle() const { return texts().text("shieldEmptyTitle"); }
QString SpendSheetViewModel::emptyBody() const { return texts().text("shieldEmptyBody"); }
QString SpendSheetViewModel::cancelLabel() const { return texts().text("shieldCancel"); }

void SpendSheetViewModel::resetForOpening() {
    // Selection and operation are put back before the signal, because the tiles and busy() are
    // read again as it is emitted.
    selected_ = 5;
    operation_.reset();
    emit changed();
}

void SpendSheetViewModel::select(int minutes) {
    // Locked during a trade, so the marked tile keeps matching the amount being spent.
    if (busy() || balance() < minutes) return;
    // QML can pass any number, so 7 is refused here even when the balance would cover it.
    if (std::find(std::begin(kAmounts), std::end(kAmounts), minutes) == std::end(kAmounts)) return;
    selected_ = minutes;
    emit changed();
}

void SpendSheetViewModel::cancel() {
    // A trade under way must not be reported as closed with 0 minutes when it may still be
    // granted.
    if (busy()) return;
    emit finished(0);
}

// Returns without waiting for the trade; an exception rethrown in the coroutine goes to
// detached().
void SpendSheetViewModel::confirm() { detached(confirmAsync(), "spend sheet"); }

QCoro::Task<void> SpendSheetViewModel::confirmAsync() {
    // confirmEnabled() includes the busy check, so a second tap during a trade does not start
    // another.
    if (!confirmEnabled() || !port_ || !target_ || !port_->holders().spend) co_return;
    // Everything the trade needs is copied before the coroutine suspends, since the port,
    // selection and target can all change during the wait. The state below is therefore read from
    // the controller that ran this trade, even if the sheet has been given another port.
    const ProtectionHolders holders = port_->holders();
    const int minutes = selected_;
    const RuleTarget target = *target_;
    // Remembers which opening asked, so that isCurrent() can tell whether the result still belongs
    // to the sheet on screen.
    const Opening asked = opening();
    auto spending = operation_.run([holders, minutes, target] { return holders.spend->spend(minutes, target); }, {},
                                   [this, asked] { return isCurrent(asked); });
    const auto outcome = co_await std::move(spending);
    // Dismissed or opened again meanwhile: nothing is shown, whatever the outcome.
    if (!outcome.shown) co_return;
    // An exception from the spend skips the switch. It is separate from the error state, in which
    // the call returned normally and the user gets a message.
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    switch (holders.spend->state()) {
    case SpendController::State::error:
        emit message(texts().text("shieldTradeFailed"));
        break;
    case SpendController::State::granted:
        // Only a grant finishes the sheet, with the amount fixed at the start. After an error or a
        // refusal it stays open with a message, so the user can try again or cancel.
        emit finished(minutes);
        break;
    case SpendController::State::refused:
        emit message(holders.spend->message());
        break;
    default:
        break;
    }
}

// --- SpendButtonModel ---------------------------------------------------------------------

SpendButtonModel::SpendButtonModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &SpendButtonModel::changed);
}

void SpendButtonModel::setPort(ProtectionPort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &ProtectionPort::changed, this, &SpendButtonModel::changed);
    emit changed();
}

void SpendButtonModel::setRule(const QVariantMap& rule) {
    rule_ = rule;
    emit changed();
}

void SpendButtonModel::setRuleSetId(const QString& id) {
    ruleSetId_ = id;
    emit changed();
}

void SpendButtonModel::setDevicePlatform(const QString& platform) {
    devicePlatform_ = platform;
    emit changed();
}

std::optional<RuleTarget> SpendButtonModel::unlockTarget() const {
    // Shown, target and label each call this afresh. Nothing is cached, so the rule is parsed
    // again on every read and no result can go stale when the port changes.
    if (!port_ || rule_.isEmpty()) return std::nullopt;
    std::optional<Rule> rule;
    try {
        const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(rule_)).toJson(QJsonDocument::Compact);
        rule = Rule::fromJson(Json::parse(bytes.toStdString()));
    } catch (...) {
        // An unreadable rule hides the button.
        return std::nullopt;
    }
    const auto& h = port_->holders();
    SpendOffer offer;
    // QML has plain strings where the offer has optionals, so empty becomes unset. Either one
    // being set makes spendButtonTarget() refuse the row.
    if (!ruleSetId_.isEmpty()) offer.ruleSet.ruleSetId = ruleSetId_;
    if (!devicePlatform_.isEmpty()) {
        try {
            offer.ruleSet.devicePlatform = parseRulePlatform(devicePlatform_);
        } catch (...) {
            // An unknown platform name hides the button; leaving the field unset would pass the
            // row off as this device's own.
            return std::nullopt;
        }
    }
    // Missing holders fall back to values that are refused: economy off and a balance of 0.
    offer.economy = h.economy ? h.economy->value() : EconomyMode::off;
    offer.balance = h.balance ? h.balance->total() : 0;
    // Borrowed from the applied holder, so the offer must not be kept beyond this call.
    offer.applied = h.applied && h.applied->document() ? &*h.applied->document() : nullptr;
    offer.now = nowOf(h);
    return spendButtonTarget(*rule, offer);
}

QVariantMap SpendButtonModel::target() const {
    const auto t = unlockTarget();
    return t ? ruleTargetToVariant(*t) : QVariantMap();
}

QString SpendButtonModel::targetLabel() const {
    const auto t = unlockTarget();
    return t ? presentation::targetLabel(texts(), *t).value_or(QString()) : QString();
}

QString SpendButtonModel::tooltip() const { return texts().text("shieldUnlockWithBreath"); }

QString SpendButtonModel::accessibleName() const {
    const QString label = targetLabel();
    // With no label the plain tooltip is read out, not a sentence with a gap where the name
    // belongs.
    return label.isEmpty() ? tooltip() : texts().format("shieldUnlockWithBreathFor", {label});
}

QString SpendButtonModel::unlockedMessage(int minutes) const {
    return minutes > 0 ? texts().format("shieldUnlocked", {QString::number(minutes)}) : QString();
}

// --- CreditPillModel -----------------------------------------------------------------------

CreditPillModel::CreditPillModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &CreditPillModel::changed);
}

void CreditPillModel::setPort(ProtectionPort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &ProtectionPort::changed, this, &CreditPillModel::changed);
    emit changed();
}

void CreditPillModel::setTarget(const QVariantMap& target) {
    target_ = target;
    emit changed();
}

QString CreditPillModel::text() const {
    if (!port_ || !port_->holders().credits) return {};
    // Each early return gives an empty text, which is also how shown() knows to hide the pill.
    const auto mine = ruleTargetFromVariant(target_);
    if (!mine) return {};
    // The first running credit for the same target supplies the time; later matches are not looked
    // at.
    for (const CreditCountdown& running : port_->holders().credits->countdowns()) {
        if (sameCreditTarget(running.credit.target, *mine)) {
            return texts().format("shieldCreditPill", {ui::formatCountdown(std::chrono::duration_cast<std::chrono::microseconds>(running.remaining))});
        }
    }
    return {};
}

}  // namespace murvello
