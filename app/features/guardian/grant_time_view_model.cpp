/*
 * Backs a sheet that grants extra time on one child device: it reads the targets its rule sets
 * restrict, offers minute choices and sends the grant. open() stores the request and starts an
 * asynchronous read whose result arrives through the holder's changed signal. Every change of
 * state ends in this class's own changed signal, which also rebuilds both row models, so the rows
 * follow the members without separate calls. release() takes a row number and resolves it against
 * targets(), the same ordered list that filled the rows.
 */
#include "features/guardian/grant_time_view_model.h"

#include <QDebug>
#include <QVariantMap>

#include "core/contracts/family_repository.h"
#include "core/store/database.h"
#include "core/state/errors.h"
#include "core/store/family_cache.h"
#include "util/detached.h"
#include "features/guardian_week/guardian_week_logic.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello::guardian {

namespace {

// Turns the JSON text QML passes into a target. Empty text and text that fails to parse both give
// nullopt, so a bad request opens the sheet with no target preselected instead of throwing into
// QML.
std::optional<RuleTarget> targetFrom(const QVariant& value) {
    const QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    try {
        return ruleTargetFromJson(Json::parse(text.toStdString()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// As a number: QML compares a row's value with the enum's member as one.
int kindOf(const RuleTarget& target) {
    using Kind = GrantTimeViewModel::TargetKind;
    if (std::holds_alternative<AppTarget>(target)) return int(Kind::TargetApp);
    if (std::holds_alternative<DomainTarget>(target)) return int(Kind::TargetSite);
    // Whatever is neither an app nor a site counts as a category, so a new kind of target needs
    // its own branch above.
    return int(Kind::TargetCategory);
}

}  // namespace

QCoro::Task<QList<RuleTarget>> blockedTargetsOf(std::shared_ptr<AppDatabase> database, QString deviceId) {
    // Thrown inside the coroutine, so the error travels in the task to whoever awaits it, not to
    // the caller that creates it.
    if (!database) throw std::runtime_error("sem banco local");
    auto reading = family_cache::watchAssignments(*database, deviceId).get();
    const QList<CachedAssignment> assignments = co_await std::move(reading);
    QList<std::optional<LocalRuleSet>> sets;
    for (const auto& assignment : assignments) {
        auto row = database->ruleSetRow(assignment.ruleSetId);
        // One row per assignment, in order; a missing rule set stays in the list as nullopt and is
        // left for grantableTargets to deal with.
        sets.append(co_await std::move(row));
    }
    co_return grantableTargets(sets);
}

GrantTimeViewModel::GrantTimeViewModel(QObject* parent)
    : ui::SheetViewModel(parent),
      optionRows_(new ValueRowsModel({QStringLiteral("minutes"), QStringLiteral("label"), QStringLiteral("selected")},
                                   QStringLiteral("minutes"), this)),
      targetRows_(new ValueRowsModel({QStringLiteral("label"), QStringLiteral("kind"), QStringLiteral("selected")},
                                   QStringLiteral("key"), this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &GrantTimeViewModel::changed);
    // Rebuilding hangs on the signal itself, so updateLists must not emit changed, or the two
    // would call each other without end.
    connect(this, &GrantTimeViewModel::changed, this, &GrantTimeViewModel::updateLists);
}

void GrantTimeViewModel::setPort(GuardianPort* port) {
    if (port_ == port) return;
    port_ = port;
    emit changed();
}

void GrantTimeViewModel::resetForOpening() {
    operation_.reset();
    emit changed();
}

void GrantTimeViewModel::open(const QString& deviceId, const QVariant& target, int minutes) {
    sheetOpened();
    deviceId_ = deviceId;
    requested_ = targetFrom(target);
    // Zero and negative minutes mean nothing was asked: 0 gives nullopt, 20 gives 20.
    const std::optional<int> asked = minutes >= 1 ? std::optional<int>(minutes) : std::nullopt;
    options_ = grantMinuteOptions(asked);
    // Needs the options built just above, since the initial choice is picked with them.
    minutes_ = initialGrantMinutes(options_, asked);
    // The former holder may still finish its read; once disconnected, its late answer no longer
    // triggers changed here.
    if (targets_) disconnect(targets_.get(), nullptr, this, nullptr);
    auto database = port_ ? port_->database() : nullptr;
    // The lambda holds its own database pointer and device id, so the read does not depend on
    // members that a later open() replaces. Without a port the database is null and the read
    // fails.
    targets_ = std::make_shared<AsyncValue<QList<RuleTarget>>>(
        [database, deviceId] { return blockedTargetsOf(database, deviceId); });
    connect(targets_.get(), &HolderSignals::changed, this, &GrantTimeViewModel::changed);
    emit changed();
}

void GrantTimeViewModel::updateLists() {
    QVariantList options;
    for (int m : options_) {
        options.append(QVariantMap{{QStringLiteral("minutes"), m},
                                   {QStringLiteral("label"), texts().format("grantTimePill", {QString::number(m)})},
                                   {QStringLiteral("selected"), m == minutes_}});
    }
    optionRows_->replace(options);
    QVariantList targets;
    for (const auto& target : this->targets()) {
        // The key is the target's JSON text, the same form open() accepts for its target.
        targets.append(QVariantMap{{QStringLiteral("key"), QString::fromStdString(ruleTargetToJson(target).dump())},
                                   {QStringLiteral("label"), presentation::targetLabel(texts(), target).value_or(QString())},
                                   {QStringLiteral("kind"), kindOf(target)},
                                   {QStringLiteral("selected"), sameGrantTarget(target, requested_)}});
    }
    targetRows_->replace(targets);
}

QString GrantTimeViewModel::errorText() const {
    const auto failure = operation_.failure();
    return failure ? grantFailureText(texts(), failure) : QString();
}

GrantTimeViewModel::TargetsState GrantTimeViewModel::targetsState() const {
    // A reload over a value already read does not count as loading, so the list stays on screen
    // while it runs.
    if (!targets_ || targets_->firstLoad() || (targets_->loading() && !targets_->value()))
        return TargetsState::TargetsLoading;
    if (targets_->error()) return TargetsState::TargetsFailure;
    return targets_->value()->isEmpty() ? TargetsState::TargetsEmpty : TargetsState::TargetsList;
}

QList<RuleTarget> GrantTimeViewModel::targets() const {
    // Empty while there is no value and after an error, which also makes releaseAsync refuse every
    // row.
    if (!targets_ || !targets_->value() || targets_->error()) return {};
    return requestedFirst(*targets_->value(), requested_);
}

void GrantTimeViewModel::select(int minutes) {
    // The minutes stay fixed while a grant is out, and only an offered choice is accepted.
    if (operation_.busy() || !options_.contains(minutes)) return;
    minutes_ = minutes;
    emit changed();
}

void GrantTimeViewModel::release(int row) { detached(releaseAsync(row), "grant time"); }

QCoro::Task<void> GrantTimeViewModel::releaseAsync(int row) {
    const auto all = targets();
    if (!port_ || operation_.busy() || row < 0 || row >= all.size()) co_return;
    // Target, device, minutes and label are copied before the first suspension, because open() or
    // select() may change the members while the command is out. The final message then names what
    // was really granted.
    const RuleTarget target = all[row];
    const QString deviceId = deviceId_;
    const qint64 minutes = minutes_;
    const Opening asked = opening();
    const QString label = presentation::targetLabel(texts(), target).value_or(QString());
    auto family = port_->family();
    auto releasing = operation_.run([family, deviceId, minutes, target] {
        // The third argument ties the result to the opening that asked for it: once another
        // opening has begun, isCurrent(asked) no longer holds.
        return family->grantExtraTime(deviceId, minutes, target);
    }, {}, [this, asked] { return isCurrent(asked); });
    const auto outcome = co_await std::move(releasing);
    // The guardian reads the reason in the interface's words; the detail is logged.
    if (outcome.failed()) qInfo().noquote() << "Liberação de tempo falhou:" << describeError(outcome.failure);
    if (outcome.succeeded()) emit released(texts().format("grantTimeReleased", {label, QString::number(minutes)}));
}

}  // namespace murvello::guardian
