/*
 * Drives the blocking page: it reads the target and rule out of a QML map, counts down the applied
 * delay once a second and lets a spend through only when that wait is over. The getters compute
 * from the parsed members and the port's holders on every read, so one changed signal is enough to
 * refresh the page. The port has to be set before start(), which reads the friction a single time.
 * The page ends through closeRequested or, when the applied rules vanish, through
 * dismissRequested.
 */
#include "features/shield/shield_view_model.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "core/holders/app_holders.h"
#include "core/gamification/gamification_models.h"
#include "util/derived_value.h"
#include "features/gamification/gamification_holders.h"
#include "features/shield/credit_targets.h"
#include "l10n/l10n.h"
#include "ui/app_avatar.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {
// Goes through compact text to get from Qt's JSON types to the Json type. A value that cannot
// become a map turns into an empty object, which still parses, so refusing it is left to the
// caller's own reading.
std::optional<Json> jsonOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact);
    try {
        return Json::parse(bytes.toStdString());
    } catch (...) {
        return std::nullopt;
    }
}

QVariantMap variantOf(const Json& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object().toVariantMap();
}
}  // namespace

std::optional<RuleTarget> ruleTargetFromVariant(const QVariant& value) {
    const auto json = jsonOf(value);
    if (!json) return std::nullopt;
    // Whatever the reading throws becomes none, so setters and getters can pass on QML data
    // without handling exceptions.
    try {
        return ruleTargetFromJson(*json);
    } catch (...) {
        return std::nullopt;
    }
}

QVariantMap ruleTargetToVariant(const RuleTarget& target) { return variantOf(ruleTargetToJson(target)); }

ShieldViewModel::ShieldViewModel(QObject* parent) : QObject(parent) {
    // Only the interval is set here; start() runs the timer, and only when there is something to
    // wait for.
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &ShieldViewModel::tick);
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &ShieldViewModel::changed);
}

void ShieldViewModel::setPort(ProtectionPort* port) {
    if (port_ == port) return;
    // Without this a replaced port could still refresh or dismiss the page.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) {
        connect(port_, &ProtectionPort::changed, this, &ShieldViewModel::changed);
        connect(port_, &ProtectionPort::changed, this, &ShieldViewModel::watchApplied);
    }
    // Records at once whether a document is applied. Otherwise one that was there from the
    // beginning could disappear later without being noticed.
    watchApplied();
    emit changed();
}

void ShieldViewModel::watchApplied() {
    const AppliedDocumentHolder* applied = port_ ? port_->holders().applied.get() : nullptr;
    // Loading leaves hadApplied_ untouched, so present, then loading, then absent still counts as
    // a drop. A page that never saw a document is not dismissed.
    if (!applied || applied->isLoading()) return;
    const bool present = applied->document().has_value();
    // A hit shown under another sheet (the unlock sheet) must not greet the
    // user once their pause has dropped the rules that raised it.
    if (hadApplied_ && !present && !dismissed_) {
        // Set once and not cleared, so the request goes out at most once for this object.
        dismissed_ = true;
        ticker_.stop();
        emit dismissRequested();
    }
    hadApplied_ = present;
}

void ShieldViewModel::setShield(const QVariantMap& shield) {
    shield_ = shield;
    target_ = ruleTargetFromVariant(shield.value(QStringLiteral("target")));
    // Cleared first, so the previous shield's rule does not survive when the new map has none.
    // Target and rule are read separately: an unreadable rule leaves the target usable.
    rule_.reset();
    if (const auto json = jsonOf(shield.value(QStringLiteral("rule")))) {
        try {
            rule_ = Rule::fromJson(*json);
        } catch (...) {
            rule_.reset();
        }
    }
    emit changed();
}

QString ShieldViewModel::badge() const { return texts().text("shieldBadge"); }

QString ShieldViewModel::label() const {
    return target_ ? presentation::targetLabel(texts(), *target_).value_or(QString()) : QString();
}

QString ShieldViewModel::initials() const { return ui::initialsOf(label()); }

QString ShieldViewModel::headline() const { return texts().format("shieldHeadline", {label()}); }

QString ShieldViewModel::schedulePart() const {
    // A missing rule and a rule without a schedule give the same summary.
    return presentation::scheduleSummary(texts(), rule_ ? rule_->schedule : std::nullopt);
}

QString ShieldViewModel::ruleLine() const { return texts().format("shieldRuleLine", {label(), schedulePart()}); }

QString ShieldViewModel::ruleLineNarrow() const {
    // A category rule names its category, not the host that hit it.
    const QString name = rule_ ? presentation::targetLabel(texts(), rule_->target).value_or(label()) : label();
    return texts().format("shieldRuleLine", {name, schedulePart()});
}

QString ShieldViewModel::ringText() const { return texts().format("shieldSeconds", {QString::number(remaining_)}); }

double ShieldViewModel::ringProgress() const {
    // The share of the wait already served: with 7 of 10 seconds left it is 0.3. The check avoids
    // dividing by zero when there is no wait.
    return total_ > 0 ? double(total_ - remaining_) / double(total_) : 0.0;
}

QString ShieldViewModel::ringSpoken() const {
    return texts().format("shieldBreathingSpoken", {QString::number(remaining_)});
}

QString ShieldViewModel::ringWord() const { return texts().text("shieldBreathe"); }
QString ShieldViewModel::ringNote() const { return texts().text("shieldRingNote"); }

int ShieldViewModel::balance() const {
    // A missing port or holder counts as 0, which also keeps spendOffered() false.
    if (!port_ || !port_->holders().balance) return 0;
    return port_->holders().balance->total();
}

bool ShieldViewModel::personal() const {
    return port_ && port_->holders().economy && port_->holders().economy->value() == EconomyMode::personal;
}

QString ShieldViewModel::spendLabel() const {
    return texts().format("shieldSpend", {QStringLiteral("5"), QString::number(balance())});
}

bool ShieldViewModel::supervised() const {
    if (!port_) return false;
    const auto& h = port_->holders();
    if (h.economy && h.economy->value() == EconomyMode::kid) return true;
    return h.applied && h.applied->mode() == RuleSetMode::parental;
}

QString ShieldViewModel::quietNote() const {
    if (spendOffered()) return {};
    // Supervision comes before the low balance, so a kid with 2 minutes is told about the
    // guardian. With the economy off, no parental set and 8 minutes, the note stays empty.
    if (supervised()) return texts().text("shieldSupervised");
    return balance() < 5 ? texts().text("shieldBalanceLow") : QString();
}

QString ShieldViewModel::backLabel() const { return texts().text("shieldBack"); }
QString ShieldViewModel::footer() const { return texts().text("shieldFooter"); }

void ShieldViewModel::start() {
    // A second call would restart the wait from the full time.
    if (frictionRead_) return;
    std::optional<Friction> friction;
    if (port_ && port_->holders().applied) friction = port_->holders().applied->friction();
    // No friction counts as a PIN: nothing to wait for.
    const int seconds = friction && friction->type == FrictionType::delay
                            ? static_cast<int>(std::max<std::int64_t>(friction->seconds.value_or(0), 0))
                            : 0;
    total_ = seconds;
    remaining_ = seconds;
    frictionRead_ = true;
    if (seconds > 0) ticker_.start();
    emit changed();
}

void ShieldViewModel::tick() {
    // A tick after the end changes nothing, so the count cannot fall below zero. A wait of 3 goes
    // 2, 1, 0, and the changed signal at 0 is what enables the spend button.
    if (remaining_ <= 0) return;
    remaining_ -= 1;
    if (remaining_ <= 0) {
        remaining_ = 0;
        ticker_.stop();
    }
    emit changed();
}

void ShieldViewModel::back() {
    // Works during the wait too; mayGoBack() holds back only the system's back request.
    ticker_.stop();
    emit closeRequested(false);
}

void ShieldViewModel::spend() {
    if (!spendEnabled()) return;
    // The rule's target goes before the one that was hit, so a hit on a host under a category rule
    // offers the whole category.
    const auto unlock = creditTargetFor(rule_, target_);
    if (!unlock) {
        emit message(texts().text("shieldNoTarget"));
        return;
    }
    emit openSpendSheet(ruleTargetToVariant(*unlock), presentation::targetLabel(texts(), *unlock).value_or(QString()));
}

void ShieldViewModel::spendSheetClosed(int minutes) {
    // A sheet closed without a trade leaves the page open and the wait running.
    if (minutes <= 0) return;
    ticker_.stop();
    emit message(texts().format("shieldUnlocked", {QString::number(minutes)}));
    emit closeRequested(true);
}

}  // namespace murvello
