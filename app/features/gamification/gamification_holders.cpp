#include "features/gamification/gamification_holders.h"

#include <QDebug>
#include <QPointer>
#include <QVariantMap>

#include "core/app/app_holders.h"
#include "core/contracts/alert_contracts.h"
#include "core/gamification/folego_engine.h"
#include "l10n/l10n.h"
#include "ui/formatters.h"

namespace murvello {

namespace {

constexpr std::chrono::seconds kCountdownTick{1};
constexpr std::chrono::seconds kDayCheck{60};

const l10n::AppLocalizations& currentTexts() { return l10n::L10n::instance()->catalogue(); }

}  // namespace

// --- texts -------------------------------------------------------------------

const char* refusalMessageKey(CreditRefusalReason reason) {
    switch (reason) {
    case CreditRefusalReason::documentUnknown: return "gamificationRefusedDocumentUnknown";
    case CreditRefusalReason::invalidAmount: return "gamificationRefusedInvalidAmount";
    case CreditRefusalReason::clockRolledBack: return "gamificationRefusedClockRolledBack";
    case CreditRefusalReason::alreadyCredited: return "gamificationRefusedAlreadyCredited";
    case CreditRefusalReason::parentalMode: return "gamificationRefusedParentalMode";
    case CreditRefusalReason::focusSessionActive: return "gamificationRefusedFocusSessionActive";
    case CreditRefusalReason::insufficientBalance: return "gamificationRefusedInsufficientBalance";
    }
    return "gamificationRefusedDocumentUnknown";
}

std::optional<const char*> taskOutcomeMessageKey(const TaskOutcome& outcome) {
    switch (outcome.kind) {
    case TaskOutcome::Kind::unavailable: return "gamificationTaskUnavailable";
    case TaskOutcome::Kind::notDueToday: return "gamificationTaskNotDueToday";
    case TaskOutcome::Kind::walletFull: return "gamificationTaskWalletFull";
    case TaskOutcome::Kind::granted:
    case TaskOutcome::Kind::alreadyDone: return std::nullopt;
    }
    return std::nullopt;
}

QString ledgerTitle(const GameEvent& event, const l10n::AppLocalizations& texts) {
    const auto kind = tryParseGameEventKind(event.kind);
    if (kind == GameEventKind::questDone) {
        if (auto name = taskNameFromDetail(event.detailJson)) return texts.format("gamificationLedgerTask", {*name});
        return texts.text("gamificationLedgerTaskDone");
    }
    if (kind == GameEventKind::focusDone) return texts.text("gamificationLedgerFocus");
    return texts.text("gamificationLedgerSpend");
}

QString ledgerAmountText(std::int64_t minutes) {
    if (minutes > 0) return QStringLiteral("+%1 min").arg(minutes);
    return QString(QChar(0x2212)) + QStringLiteral("%1 min").arg(minutes < 0 ? -minutes : 0);
}

// --- balance -----------------------------------------------------------------

FolegoBalanceHolder::FolegoBalanceHolder(AppDatabase& database, GamificationEnvironment environment,
                                         QObject* parent)
    : QObject(parent), env_(environment.completed()) {
    GamificationDao dao(database);
    subscription_ = dao.watchLots().listen(
        this,
        [this](const QList<FolegoLot>& rows) {
            lots_ = lotInputsOf(rows);
            publish();
        },
        [](std::exception_ptr) { qWarning() << "balance: reading the lots failed"; });
}

void FolegoBalanceHolder::publish() {
    const QDateTime now = env_.clock();
    balance_ = FolegoEngine::balanceOf(lots_, now);
    timer_.reset();
    // Used-up lots too: their expiry is harmless and keeps this simple.
    std::optional<QDateTime> next;
    for (const auto& lot : lots_) {
        if (lot.expiresAt > now && (!next || lot.expiresAt < *next)) next = lot.expiresAt;
    }
    if (next) {
        const auto wait = std::chrono::milliseconds(now.msecsTo(*next) + 1000);
        timer_ = env_.timers->schedule(wait, [this] { publish(); });
    }
    emit changed();
}

QString FolegoBalanceHolder::pillLabel() const { return QStringLiteral("%1 min").arg(total()); }

QString FolegoBalanceHolder::accessibleLabel() const {
    return currentTexts().format("gamificationBalanceSemantics", {QString::number(total())});
}

// --- ledger ------------------------------------------------------------------

FolegoLedgerModel::FolegoLedgerModel(AppDatabase& database, GamificationEnvironment environment, QObject* parent)
    : QAbstractListModel(parent), env_(environment.completed()) {
    GamificationDao dao(database);
    subscription_ = dao.watchEventsByKinds().listen(
        this, [this](const QList<GameEvent>& events) { replace(events); },
        [](std::exception_ptr) { qWarning() << "ledger: reading the events failed"; });
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, [this] {
        if (!events_.isEmpty()) emit dataChanged(index(0), index(static_cast<int>(events_.size()) - 1));
    });
}

void FolegoLedgerModel::refreshTimes() {
    if (!events_.isEmpty()) emit dataChanged(index(0), index(static_cast<int>(events_.size()) - 1), {WhenRole});
}

void FolegoLedgerModel::replace(const QList<GameEvent>& events) {
    beginResetModel();
    events_ = events;
    endResetModel();
    emit changed();
}

int FolegoLedgerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(events_.size());
}

QVariant FolegoLedgerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= events_.size()) return {};
    const GameEvent& event = events_.at(index.row());
    switch (role) {
    case TitleRole: return ledgerTitle(event, currentTexts());
    case AmountRole: return ledgerAmountText(event.folegoMinutes);
    case PositiveRole: return event.folegoMinutes > 0;
    case OccurredAtRole: return event.occurredAt;
    case IdRole: return event.id;
    case WhenRole: return ui::formatRelative(currentTexts(), event.occurredAt, env_.clock());
    default: return {};
    }
}

QHash<int, QByteArray> FolegoLedgerModel::roleNames() const {
    return {{TitleRole, "title"}, {AmountRole, "amount"}, {PositiveRole, "positive"},
            {OccurredAtRole, "occurredAt"}, {IdRole, "eventId"}, {WhenRole, "when"}};
}

// --- tasks -------------------------------------------------------------------

TasksTodayHolder::TasksTodayHolder(AppDatabase& database, GamificationEnvironment environment, QObject* parent)
    : QObject(parent), env_(environment.completed()) {
    GamificationDao dao(database);
    auto onError = [this](std::exception_ptr) {
        failed_ = true;
        emit changed();
    };
    taskSubscription_ = dao.watchActiveTasks().listen(
        this,
        [this](const QList<PersonalTaskRow>& rows) {
            tasks_ = tasksFromRows(rows);
            publish();
        },
        onError);
    completionSubscription_ = dao.watchTaskCompletions().listen(
        this,
        [this](const QList<GameEvent>& events) {
            completions_ = events;
            publish();
        },
        onError);
    armDayCheck();
}

void TasksTodayHolder::publish() {
    if (!tasks_ || !completions_) return;
    failed_ = false;
    lastDay_ = localDayKey(env_.clock(), env_.zone);
    today_ = buildTasksToday(*completions_, lastDay_, *tasks_);
    emit changed();
}

void TasksTodayHolder::armDayCheck() {
    dayCheck_ = env_.timers->schedule(kDayCheck, [this] {
        if (today_ && localDayKey(env_.clock(), env_.zone) != lastDay_) publish();
        armDayCheck();
    });
}

QVariantList TasksTodayHolder::taskList() const {
    QVariantList list;
    if (!today_) return list;
    for (const auto& entry : today_->tasks) {
        list.append(QVariantMap{{QStringLiteral("id"), entry.task.id},
                                {QStringLiteral("name"), entry.task.name},
                                {QStringLiteral("icon"), wireName(entry.task.icon)},
                                {QStringLiteral("repeat"), wireName(entry.task.repeat)},
                                {QStringLiteral("rewardMinutes"), static_cast<int>(entry.task.rewardMinutes)},
                                {QStringLiteral("due"), entry.due},
                                {QStringLiteral("done"), entry.done},
                                {QStringLiteral("earnedMinutes"), static_cast<int>(entry.earnedMinutes)}});
    }
    return list;
}

TaskController::TaskController(std::shared_ptr<GamificationService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

QCoro::Task<TaskOutcome> TaskController::complete(QString taskId) {
    QPointer<TaskController> self(this);
    loading_ = true;
    emit changed();
    auto service = service_;
    auto awaited0 = service->completeTask(taskId);
    const TaskOutcome outcome = co_await awaited0;  // never fails
    if (self) {
        loading_ = false;
        outcome_ = outcome;
        emit changed();
    }
    co_return outcome;
}

QCoro::Task<TaskSaveResult> TaskController::create(TaskIcon icon, QString name, TaskRepeat repeat,
                                                   std::int64_t rewardMinutes) {
    auto service = service_;
    auto awaited1 = service->createTask(icon, name, repeat, rewardMinutes);
    co_return co_await awaited1;
}

QCoro::Task<TaskSaveResult> TaskController::edit(TaskIcon icon, QString taskId, QString name, TaskRepeat repeat,
                                                 std::int64_t rewardMinutes) {
    auto service = service_;
    auto awaited2 = service->updateTask(icon, taskId, name, repeat, rewardMinutes);
    co_return co_await awaited2;
}

QCoro::Task<void> TaskController::remove(QString taskId) {
    auto service = service_;
    auto awaited3 = service->deleteTask(taskId);
    co_await awaited3;
}

namespace {

QCoro::Task<void> completeAndReport(QPointer<TaskController> controller, QString taskId) {
    auto awaited4 = controller->complete(taskId);
    const TaskOutcome outcome = co_await awaited4;
    // The screen may have gone while the completion ran.
    if (!controller) co_return;
    const auto key = taskOutcomeMessageKey(outcome);
    emit controller->completionMessage(key ? currentTexts().text(*key) : QString());
}

}  // namespace

void TaskController::completeAndExplain(const QString& taskId) {
    auto task = completeAndReport(QPointer<TaskController>(this), taskId);
}

// --- spending ----------------------------------------------------------------

SpendController::SpendController(std::shared_ptr<CreditService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

QString SpendController::stateName() const {
    switch (state_) {
    case State::idle: return QStringLiteral("idle");
    case State::loading: return QStringLiteral("loading");
    case State::granted: return QStringLiteral("granted");
    case State::refused: return QStringLiteral("refused");
    case State::error: return QStringLiteral("error");
    }
    return {};
}

QString SpendController::message() const {
    return reason_ ? currentTexts().text(refusalMessageKey(*reason_)) : QString();
}

void SpendController::set(State state, std::optional<CreditRefusalReason> reason, std::exception_ptr error) {
    state_ = state;
    reason_ = reason;
    error_ = std::move(error);
    emit changed();
}

QCoro::Task<void> SpendController::spend(std::int64_t minutes, RuleTarget target) {
    QPointer<SpendController> self(this);
    set(State::loading);
    auto service = service_;
    std::optional<CreditRefusalReason> refusal;
    std::exception_ptr failure;
    try {
        auto awaited5 = service->spend(minutes, target);
        co_await awaited5;
    } catch (const CreditRefused& refused) {
        refusal = refused.reason();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (refusal) {
        set(State::refused, refusal);
    } else if (failure) {
        set(State::error, std::nullopt, failure);
    } else {
        set(State::granted);
    }
}

CreditCountdownHolder::CreditCountdownHolder(std::shared_ptr<AppliedDocumentHolder> applied,
                                             GamificationEnvironment environment, QObject* parent)
    : QObject(parent), applied_(std::move(applied)), env_(environment.completed()) {
    connect(applied_.get(), &AppliedDocumentHolder::changed, this, [this] { publish(); });
    publish();
}

void CreditCountdownHolder::publish() {
    const QDateTime now = env_.clock();
    const auto& document = applied_->document();
    std::vector<CreditCountdown> list;
    for (const auto& credit : activeCreditsIn(document ? &*document : nullptr, now)) {
        list.push_back(CreditCountdown{credit, std::chrono::milliseconds(now.msecsTo(credit.expiresAt))});
    }
    countdowns_ = std::move(list);
    ++publications_;
    if (countdowns_.empty()) {
        ticker_.reset();
    } else if (!ticker_) {
        armTicker();
    }
    emit changed();
}

void CreditCountdownHolder::armTicker() {
    ticker_ = env_.timers->schedule(kCountdownTick, [this] {
        ticker_.reset();
        publish();
    });
}

// --- holders -----------------------------------------------------------------

const state::Provider<std::function<QDateTime()>> gamificationClockProvider{
    QStringLiteral("gamificationClockProvider"),
    [](state::Scope&) -> std::function<QDateTime()> { return [] { return QDateTime::currentDateTime(); }; }};

const state::Provider<GamificationEnvironment> gamificationEnvironmentProvider{
    QStringLiteral("gamificationEnvironmentProvider"), [](state::Scope& scope) {
        GamificationEnvironment environment;
        environment.clock = scope.read(gamificationClockProvider);
        return environment.completed();
    }};

const state::Provider<std::shared_ptr<GamificationDao>> gamificationDaoProvider{
    QStringLiteral("gamificationDaoProvider"),
    [](state::Scope& scope) { return std::make_shared<GamificationDao>(*scope.read(appDatabaseProvider)); }};

const state::Provider<std::shared_ptr<FolegoBalanceHolder>> folegoBalanceProvider{
    QStringLiteral("folegoBalanceProvider"), [](state::Scope& scope) {
        return std::make_shared<FolegoBalanceHolder>(*scope.read(appDatabaseProvider),
                                                     scope.read(gamificationEnvironmentProvider));
    }};

const state::Provider<std::shared_ptr<FolegoLedgerModel>> folegoLedgerProvider{
    QStringLiteral("folegoLedgerProvider"),
    [](state::Scope& scope) {
        return std::make_shared<FolegoLedgerModel>(*scope.read(appDatabaseProvider),
                                                   scope.read(gamificationEnvironmentProvider));
    }};

const state::Provider<std::shared_ptr<TasksTodayHolder>> tasksTodayProvider{
    QStringLiteral("tasksTodayProvider"), [](state::Scope& scope) {
        return std::make_shared<TasksTodayHolder>(*scope.read(appDatabaseProvider),
                                                  scope.read(gamificationEnvironmentProvider));
    }};

const state::Provider<std::shared_ptr<TaskController>> taskControllerProvider{
    QStringLiteral("taskControllerProvider"),
    [](state::Scope& scope) { return std::make_shared<TaskController>(scope.read(gamificationServiceProvider)); }};

const state::Provider<std::shared_ptr<SpendController>> spendControllerProvider{
    QStringLiteral("spendControllerProvider"),
    [](state::Scope& scope) { return std::make_shared<SpendController>(scope.read(creditServiceProvider)); }};

const state::Provider<std::shared_ptr<CreditCountdownHolder>> creditCountdownProvider{
    QStringLiteral("creditCountdownProvider"), [](state::Scope& scope) {
        return std::make_shared<CreditCountdownHolder>(scope.read(appliedDocumentProvider),
                                                       scope.read(gamificationEnvironmentProvider));
    }};

const state::Provider<std::shared_ptr<FocusSessionController>> focusSessionProvider{
    QStringLiteral("focusSessionProvider"), [](state::Scope& scope) {
        return std::make_shared<FocusSessionController>(*scope.read(appDatabaseProvider),
                                                        scope.read(gamificationServiceProvider),
                                                        scope.read(gamificationEnvironmentProvider));
    }};

}  // namespace murvello
