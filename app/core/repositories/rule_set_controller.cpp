/*
 * Holds one rule set for the screens and carries out their edits. QML calls a request method,
 * which gets a ticket from start(); track() later emits the outcome under that ticket. The request
 * wraps a setter coroutine, and the setter hands mutate() a function from the stored document to
 * its next version. mutate() waits for the first load and queues the edit; mutateNow() then
 * reloads, applies, shows and saves it. Documents from loads, the change stream and edits all pass
 * through setDocument(), which keeps state, list models and stateChanged in step. The providers at
 * the end wire a controller and its summary to each target.
 */
#include "core/repositories/rule_set_controller.h"

#include <QJsonDocument>
#include <QUuid>


#include "core/rule_engine/host_names.h"
#include "core/state/errors.h"
#include "util/completer.h"
#include "util/detached.h"

namespace murvello {

namespace {

const QString kNotLoaded = QStringLiteral("O documento de regras ainda não foi carregado.");

// Rules that belong to a mode never match, so the plain block switch leaves a mode's own rules
// alone. The action is not looked at; callers that mean "blocked" must test it themselves.
bool isAppRule(const Rule& rule, RulePlatform platform, const QString& identifier) {
    if (rule.modeId) return false;
    const auto* app = std::get_if<AppTarget>(&rule.target);
    return app && app->identifier == identifier && app->platform == platform;
}

// Same contract as isAppRule: mode rules are excluded and the action is left to the caller.
bool isCategoryRule(const Rule& rule, const QString& category) {
    if (rule.modeId) return false;
    const auto* target = std::get_if<CategoryTarget>(&rule.target);
    return target && target->category == category;
}

// The platform is fixed here because setAppDailyLimit writes Android quotas only; a quota for the
// same identifier on another platform is left untouched.
bool isAndroidAppQuota(const Quota& quota, const QString& identifier) {
    const auto* app = std::get_if<AppTarget>(&quota.target);
    return app && app->platform == RulePlatform::android && app->identifier == identifier;
}

// The label is left out on purpose of the comparison: two targets with different labels still name
// the same app.
bool sameApp(const AppTarget& a, const AppTarget& b) {
    return a.platform == b.platform && a.identifier == b.identifier;
}

// Qt's default format wraps the id in braces; ids in the document go without them.
QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }


}  // namespace

// Collects the blocks that hold outside any mode. A rule has one target, so it lands in at most
// one list, and document order is kept. Rules with another kind of target are left out.
BlockedSummary blockedSummaryOf(const RuleSetDocument& document) {
    BlockedSummary summary;
    for (const Rule& rule : document.rules) {
        if (rule.action != RuleAction::block || rule.modeId) continue;
        if (std::holds_alternative<AppTarget>(rule.target)) summary.apps.push_back(rule);
        if (std::holds_alternative<DomainTarget>(rule.target)) summary.domains.push_back(rule);
        if (std::holds_alternative<CategoryTarget>(rule.target)) summary.categories.push_back(rule);
    }
    return summary;
}

RuleSetController::RuleSetController(RuleSetTarget target, std::shared_ptr<RuleSetRepository> repository,
                                     Clock clock, QObject* parent)
    : QObject(parent), target_(std::move(target)), repository_(std::move(repository)), clock_(std::move(clock)) {}

// Subscribes before starting the load, so a change published while the first read is running still
// reaches setDocument. Call it once, after construction; until a document or an error arrives the
// edits wait.
void RuleSetController::build(const Stream<RuleSetDocument>& changes) {
    changes_ = changes.listen([this](const RuleSetDocument& document) { setDocument(document); });
    detached(loadFirst(QPointer<RuleSetController>(this), repository_), "rule set load");
}

// Takes a guarded pointer and its own share of the repository instead of using the object, because
// the controller may be destroyed while the read is pending.
QCoro::Task<void> RuleSetController::loadFirst(QPointer<RuleSetController> self,
                                               std::shared_ptr<RuleSetRepository> repository) {
    // Started and not awaited: the failure becomes the state instead of escaping.
    std::optional<RuleSetDocument> loaded;
    std::exception_ptr failure;
    try {
        auto loading = repository->load();
        loaded.emplace(co_await loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The guarded pointer turns null when the controller is destroyed, so it has to be tested
    // after the wait and before any member is touched.
    if (!self) co_return;
    if (loaded) {
        // A failed read counts only while there is no document. If the change stream delivered one
        // in the meantime, or an earlier one is on screen during a reload, that document stays and
        // the error is dropped.
        self->setDocument(std::move(*loaded));
    } else if (!self->document_) {
        self->setError(failure);
    }
}

// With a document in hand the status stays Ready and the old content remains visible during the
// read. Without one, for example after a failed load, the status returns to Loading, which also
// makes new edits wait for the outcome instead of being dropped.
void RuleSetController::reload() {
    if (!document_) {
        status_ = Status::Loading;
        error_ = nullptr;
        errorText_.clear();
        emit stateChanged();
    }
    detached(loadFirst(QPointer<RuleSetController>(this), repository_), "rule set load");
}

// Without a document the four lists are emptied, so no rows of an earlier document stay on screen.
void RuleSetController::refreshModels() {
    const BlockedSummary summary = document_ ? blockedSummaryOf(*document_) : BlockedSummary{};
    apps_.update(summary.apps);
    domains_.update(summary.domains);
    categories_.update(summary.categories);
    modes_.update(document_ ? document_->modes : std::vector<ModeDefinition>{});
}

// --- operations started from QML ----------------------------------------------

namespace {

// Converts by way of JSON text. QJsonDocument::fromVariant builds documents from maps and lists,
// so the QML argument has to be an object or an array, not a bare number or string.
Json jsonOf(const QVariant& value) {
    const QByteArray text = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
    return Json::parse(text.toStdString());
}

// Undefined and null from QML both mean "no schedule"; anything else must parse, and a parse error
// fails the whole operation.
std::optional<Schedule> scheduleFrom(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return Schedule::fromJson(jsonOf(value));
}

// QML passes plain strings for optional arguments, so the empty string stands for a missing label
// or mode id.
std::optional<QString> textOrNone(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// This and the next two adapters give the setters' different result types the single QVariant task
// that start() accepts. An exception from the setter passes through the co_await to track().
QCoro::Task<QVariant> nothing(QCoro::Task<void> operation) {
    co_await operation;
    co_return QVariant();
}

QCoro::Task<QVariant> flag(QCoro::Task<bool> operation) {
    const bool value = co_await operation;
    co_return QVariant(value);
}

// A missing value becomes an invalid QVariant, which QML sees as undefined rather than as an empty
// string.
QCoro::Task<QVariant> optionalText(QCoro::Task<std::optional<QString>> operation) {
    const std::optional<QString> value = co_await operation;
    co_return value ? QVariant(*value) : QVariant();
}

}  // namespace

// Awaits the operation and turns its outcome into exactly one signal for the ticket, or none if
// the controller is gone by then. Exceptions end here as text, since nobody awaits this coroutine.
QCoro::Task<void> RuleSetController::track(QPointer<RuleSetController> self, int ticket,
                                           QCoro::Task<QVariant> operation) {
    QVariant result;
    std::optional<QString> failure;
    try {
        result = co_await operation;
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self) co_return;
    // The count drops before either outcome signal, so a handler that reads the busy state no
    // longer finds this operation in it. With two operations overlapping, the count goes 1, 2, 1,
    // 0 and busyChanged fires only at the first and last step.
    --self->running_;
    if (self->running_ == 0) emit self->busyChanged();
    if (failure) {
        emit self->operationFailed(ticket, *failure);
    } else {
        emit self->operationFinished(ticket, result);
    }
}

// Gives out increasing tickets and launches the operation without waiting for it. The closure dies
// when this method returns while the coroutine may still be suspended, so a setter must take its
// arguments by value, not by reference to what the closure captured.
int RuleSetController::start(std::function<QCoro::Task<QVariant>()> operation) {
    const int ticket = ++lastTicket_;
    if (running_++ == 0) emit busyChanged();
    // Covers exceptions thrown before there is a task at all, such as a parse error in the
    // closure. They are repacked as a task that throws when awaited, so track() needs just one
    // failure path and the ticket still gets its signal.
    QCoro::Task<QVariant> task = [&operation]() -> QCoro::Task<QVariant> {
        // Bad arguments from QML fail the operation like any other error.
        try {
            return operation();
        } catch (...) {
            auto error = std::current_exception();
            // The exception is a parameter, not a capture: parameters are copied into the
            // coroutine frame, while captures would die with this temporary lambda. The co_return
            // is never reached but makes the lambda a coroutine.
            return [](std::exception_ptr e) -> QCoro::Task<QVariant> {
                std::rethrow_exception(e);
                co_return QVariant();
            }(error);
        }
    }();
    detached(track(QPointer<RuleSetController>(this), ticket, std::move(task)), "rule set operation");
    return ticket;
}

// Like the other request methods, returns a ticket at once and reports through operationFinished
// or operationFailed. The platform is parsed inside the closure so that a parse error becomes a
// failed operation instead of an exception thrown into QML.
int RuleSetController::requestAppBlocked(bool blocked, const QString& identifier, const QString& label,
                                         const QString& platform) {
    return start([=, this] {
        return nothing(setAppBlocked(blocked, identifier, textOrNone(label), parseRulePlatform(platform)));
    });
}

int RuleSetController::requestCategoryBlocked(bool blocked, const QString& category) {
    return start([=, this] { return nothing(setCategoryBlocked(blocked, category)); });
}

int RuleSetController::requestAddDomain(const QString& input) {
    return start([=, this] { return flag(addDomainWithSubdomains(input)); });
}

int RuleSetController::requestRemoveRule(const QString& ruleId) {
    return start([=, this] { return nothing(removeRule(ruleId)); });
}

int RuleSetController::requestSchedule(const QString& ruleId, const QVariant& schedule) {
    return start([=, this] { return nothing(setSchedule(ruleId, scheduleFrom(schedule))); });
}

int RuleSetController::requestFriction(const QVariant& friction) {
    return start([=, this] { return nothing(setFriction(Friction::fromJson(jsonOf(friction)))); });
}

int RuleSetController::requestParentalPinHash(const QString& hash, const QString& setBy) {
    return start([=, this] { return nothing(setParentalPinHash(hash, setBy)); });
}

int RuleSetController::requestSaveMode(bool enabled, const QString& modeId, const QString& name,
                                       const QVariant& schedule) {
    return start([=, this] { return optionalText(saveMode(enabled, textOrNone(modeId), name, scheduleFrom(schedule))); });
}

// Saves the mode and its app list in one edit, so both reach the repository in the same document
// version.
int RuleSetController::requestSaveModeWithApps(const QVariantList& apps, bool enabled, const QString& modeId,
                                               const QString& name, const QVariant& schedule) {
    return start([=, this] {
        std::vector<AppTarget> targets;
        // The shared target parser picks the kind by "type". Setting it to "app" here lets QML
        // leave it out, overrides whatever it sent, and makes the std::get below match the
        // variant.
        for (const QVariant& app : apps) targets.push_back(std::get<AppTarget>(ruleTargetFromJson([&] {
            Json json = jsonOf(app);
            json["type"] = "app";
            return json;
        }())));
        return optionalText(
            saveModeWithApps(std::move(targets), enabled, textOrNone(modeId), name, scheduleFrom(schedule)));
    });
}

int RuleSetController::requestDeleteMode(const QString& modeId) {
    return start([=, this] { return nothing(deleteMode(modeId)); });
}

// Undefined or null minutes remove the limit. Text that is not a number converts to 0, which
// setAppDailyLimit rejects as out of range, so it cannot be mistaken for a removal.
int RuleSetController::requestAppDailyLimit(const QString& identifier, const QString& label,
                                            const QVariant& minutes) {
    return start([=, this] {
        std::optional<std::int64_t> value;
        if (minutes.isValid() && !minutes.isNull()) value = minutes.toLongLong();
        return nothing(setAppDailyLimit(identifier, textOrNone(label), value));
    });
}

// Single entry for every new document, whether loaded, streamed, edited or rolled back. The models
// are refreshed before the signal so that its listeners see lists that match the document.
void RuleSetController::setDocument(RuleSetDocument document) {
    document_ = std::move(document);
    status_ = Status::Ready;
    error_ = nullptr;
    errorText_.clear();
    refreshModels();
    emit stateChanged();
}

// Leaves the controller without a document and with empty lists. While it is in this state
// mutate() drops edits and requireLoaded() throws, until reload() or the change stream brings a
// document.
void RuleSetController::setError(std::exception_ptr error) {
    document_.reset();
    status_ = Status::Failed;
    error_ = error;
    errorText_ = describeError(error);
    refreshModels();
    emit stateChanged();
}

// Suspends until the next stateChanged. The queued connection runs the slot from the event loop,
// not inside setDocument or setError, so a waiter is not resumed in the middle of their emit. The
// state may have moved again by then, which is why callers test it in a loop.
QCoro::Task<void> RuleSetController::nextStateChange() {
    // A queued call already posted still runs after its connection is gone:
    // what it touches is its own, and a second call finds the wait done.
    auto changed = platform::Completer<void>::create();
    // Shared with the slot because connect() returns the handle only after the lambda has been
    // built, and the slot needs that handle to disconnect itself.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        this, &RuleSetController::stateChanged, this,
        [changed, connection] {
            QObject::disconnect(*connection);
            changed->complete();
        },
        Qt::QueuedConnection);
    co_await *changed;
}

// For operations that must report a failed load: mutate() alone would drop the edit quietly and
// the operation would look finished.
QCoro::Task<void> RuleSetController::requireLoaded() {
    // Let a first load that is still running settle before judging.
    while (status_ == Status::Loading) co_await nextStateChange();
    if (!document_) throw StateError(kNotLoaded);
}

// The path of every edit. The change function returns the next document, or nothing to leave the
// stored one as it is. Setters pass lambdas that hold references to their own locals, so they must
// await this call; returning earlier would leave those references dangling while the edit is still
// queued.
QCoro::Task<void> RuleSetController::mutate(Change change) {
    // A set still reading its first document (just opened on a busy computer)
    // is waited for: its screen already takes presses, and an edit dropped
    // then would vanish without a word. A set that failed to load drops it.
    while (status_ == Status::Loading) co_await nextStateChange();
    if (!document_) co_return;
    // Edits of one set run one after another: two started in the same turn
    // would both load the same document, and the second save would drop the
    // first edit. Each waits for the one before it and starts from its result.
    // The queue is shared with the running edit, so a controller that goes
    // while edits wait leaves the queue to them.
    std::shared_ptr<SerialQueue> queue = edits_;
    QPointer<RuleSetController> self(this);
    auto queued = queue->run([self, change]() { return mutateNow(self, change); });
    co_await queued;
}

// Shows the edit before it is saved and takes it back if saving fails. It works on a fresh read
// from the repository rather than on document_, so a change stored by someone else in the meantime
// is not overwritten with old content.
QCoro::Task<void> RuleSetController::mutateNow(QPointer<RuleSetController> self, Change change) {
    // Screens may drop the controller while an edit waits on the repository.
    if (!self || !self->document_) co_return;
    // A share of its own keeps the repository alive through the awaits below, even if the
    // controller is destroyed.
    std::shared_ptr<RuleSetRepository> repository = self->repository_;
    auto loading = repository->load();
    const RuleSetDocument loaded = co_await loading;
    // Needed before calling the change function, not just before setDocument: the setters' lambdas
    // use the controller's clock through a raw pointer.
    if (!self) co_return;
    std::optional<RuleSetDocument> next = change(loaded);
    if (!next) {
        // Nothing to save, but the document just read may be newer than the one on screen, so it
        // is shown.
        self->setDocument(loaded);
        co_return;
    }
    // Passes a copy, because the same document is still needed for the save below.
    self->setDocument(*next);
    bool saved = false;
    std::exception_ptr failure;
    try {
        auto saving = repository->save(*next);
        co_await saving;
        saved = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The save was not cancelled by the controller going away. Its failure still travels to
    // whoever awaits the edit; only the screen state is skipped.
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (!saved) {
        // Goes back to the document read at the start of this edit. Later edits in the queue read
        // the repository again, so they do not build on the rejected version.
        self->setDocument(loaded);
        std::rethrow_exception(failure);
    }
}

// Builds a new version stamped with the current time even if the rules are the same; a change
// function that wants to avoid a save has to return nothing instead.
RuleSetDocument RuleSetController::withRules(const RuleSetDocument& document, std::vector<Rule> rules) const {
    return document.nextVersion(clock_(), {.rules = std::move(rules)});
}

// Every rule the user creates starts as a block with priority 10. Without a mode id it counts as a
// plain block and appears in the blocked summary.
Rule RuleSetController::newRule(RuleTarget target, std::optional<QString> modeId) const {
    Rule rule;
    rule.id = newUuid();
    rule.action = RuleAction::block;
    rule.priority = 10;
    rule.target = std::move(target);
    rule.source = QStringLiteral("user");
    rule.modeId = std::move(modeId);
    return rule;
}

// Blocking an app that already has a plain block rule changes nothing, so that rule keeps its id
// and schedule. Unblocking removes all of the app's rules outside modes, whatever their action,
// and saves a new version even if there were none.
QCoro::Task<void> RuleSetController::setAppBlocked(bool blocked, QString identifier, std::optional<QString> label,
                                                   RulePlatform platform) {
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        std::vector<Rule> rules;
        if (blocked) {
            for (const Rule& rule : document.rules) {
                if (isAppRule(rule, platform, identifier) && rule.action == RuleAction::block) return std::nullopt;
            }
            rules = document.rules;
            rules.push_back(newRule(AppTarget{platform, identifier, label}));
        } else {
            for (const Rule& rule : document.rules) {
                if (!isAppRule(rule, platform, identifier)) rules.push_back(rule);
            }
        }
        return withRules(document, std::move(rules));
    });
}

// Follows setAppBlocked step by step, with the category as the key.
QCoro::Task<void> RuleSetController::setCategoryBlocked(bool blocked, QString category) {
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        std::vector<Rule> rules;
        if (blocked) {
            for (const Rule& rule : document.rules) {
                if (isCategoryRule(rule, category) && rule.action == RuleAction::block) return std::nullopt;
            }
            rules = document.rules;
            rules.push_back(newRule(CategoryTarget{category}));
        } else {
            for (const Rule& rule : document.rules) {
                if (!isCategoryRule(rule, category)) rules.push_back(rule);
            }
        }
        return withRules(document, std::move(rules));
    });
}

// Returns true only if a rule was added, and false if the host was already blocked. Waits for the
// load first, so a set that failed to load raises an error rather than answering false.
QCoro::Task<bool> RuleSetController::addDomainWithSubdomains(QString input) {
    co_await requireLoaded();
    QString rest = input.trimmed();
    // A typed wildcard is removed before the prefix is put back below. "*.example.com" and
    // "example.com" thus both give the pattern "*.example.com", never "*.*.example.com".
    if (rest.startsWith(QLatin1String("*."))) rest = rest.mid(2);
    const QString host = normalizeHostname(rest);
    const QString pattern = QStringLiteral("*.") + host;
    if (!isValidDomainPattern(pattern)) {
        throw ArgumentError(QStringLiteral("host"), QStringLiteral("não é um endereço"), input);
    }
    bool added = false;
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        for (const Rule& rule : document.rules) {
            if (rule.action != RuleAction::block || rule.modeId) continue;
            const auto* domain = std::get_if<DomainTarget>(&rule.target);
            if (!domain) continue;
            const QString existing = normalizeHostname(domain->pattern);
            // A stored "example.com" and a stored "*.example.com" both count as present. Stored
            // patterns are normalized first so that they compare in the same form as the input.
            if (existing == host || existing == pattern) return std::nullopt;
        }
        std::vector<Rule> rules = document.rules;
        rules.push_back(newRule(DomainTarget{pattern}));
        // Set before the save, yet never reported for a failed one: mutate() throws then and the
        // co_return is not reached.
        added = true;
        return withRules(document, std::move(rules));
    });
    co_return added;
}

// An unknown id removes nothing but still saves a new version. Rules of a mode can be removed this
// way too, since only the id is compared.
QCoro::Task<void> RuleSetController::removeRule(QString ruleId) {
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        std::vector<Rule> rules;
        for (const Rule& rule : document.rules) {
            if (rule.id != ruleId) rules.push_back(rule);
        }
        return withRules(document, std::move(rules));
    });
}

// An empty schedule clears the one the rule had. An id that matches no rule leaves the rules as
// they were, though a new version is still saved.
QCoro::Task<void> RuleSetController::setSchedule(QString ruleId, std::optional<Schedule> schedule) {
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        std::vector<Rule> rules = document.rules;
        for (Rule& rule : rules) {
            if (rule.id == ruleId) rule.schedule = schedule;
        }
        return withRules(document, std::move(rules));
    });
}

QCoro::Task<void> RuleSetController::setFriction(Friction friction) {
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        return document.nextVersion(clock_(), {.friction = friction});
    });
}

QCoro::Task<void> RuleSetController::setParentalPinHash(QString hash, QString setBy) {
    // With no account signed in the caller passes an empty id; writing it as
    // "set_by": "" would make the service refuse the whole document.
    ParentalPin pin{hash, false, setBy.isEmpty() ? std::nullopt : std::optional<QString>(setBy)};
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        return document.nextVersion(clock_(), {.parentalPin = pin});
    });
}

// Updates a mode that already exists and leaves its rules alone. Without an id, or with one the
// document lacks, nothing changes and the result is empty; creating a mode is left to
// saveModeWithApps.
QCoro::Task<std::optional<QString>> RuleSetController::saveMode(bool enabled, std::optional<QString> modeId,
                                                                QString name, std::optional<Schedule> schedule) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("o modo precisa de um nome"), name);
    }
    std::optional<QString> result;
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        if (!modeId || !document.modeById(modeId)) return std::nullopt;
        std::vector<ModeDefinition> modes = document.modes;
        for (ModeDefinition& mode : modes) {
            if (mode.id == *modeId) {
                mode = ModeDefinition{*modeId, trimmed, enabled, schedule};
                break;
            }
        }
        result = modeId;
        return document.nextVersion(clock_(), {.modes = std::move(modes)});
    });
    co_return result;
}

// Creates the mode if no id is given, otherwise replaces its definition, and makes its block rules
// match the given apps. An id the document does not know gives an empty result, so a mode deleted
// in the meantime is not brought back.
QCoro::Task<std::optional<QString>> RuleSetController::saveModeWithApps(std::vector<AppTarget> apps, bool enabled,
                                                                        std::optional<QString> modeId, QString name,
                                                                        std::optional<Schedule> schedule) {
    co_await requireLoaded();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("o modo precisa de um nome"), name);
    }
    std::optional<QString> result;
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        if (modeId && !document.modeById(modeId)) return std::nullopt;
        const QString id = modeId.value_or(newUuid());
        const ModeDefinition definition{id, trimmed, enabled, schedule};

        std::vector<AppTarget> present;
        std::vector<Rule> rules;
        // Existing rules for wanted apps are kept as they are, with their ids and schedules. If
        // the mode blocks A and B and the list is B, C, C, then A's rule is dropped, B's is kept
        // and C gets one new rule.
        for (const Rule& rule : document.rules) {
            const auto* app = std::get_if<AppTarget>(&rule.target);
            if (rule.modeId == id && rule.action == RuleAction::block && app) {
                const bool kept = std::any_of(apps.begin(), apps.end(),
                                              [&](const AppTarget& wanted) { return sameApp(wanted, *app); });
                if (!kept) continue;
                present.push_back(*app);
            }
            rules.push_back(rule);
        }
        for (const AppTarget& app : apps) {
            const bool covered = std::any_of(present.begin(), present.end(),
                                             [&](const AppTarget& known) { return sameApp(known, app); });
            if (covered) continue;
            // Recording the app here is what makes the second C in a list with duplicates count as
            // covered.
            present.push_back(app);
            rules.push_back(newRule(app, id));
        }

        std::vector<ModeDefinition> modes = document.modes;
        bool replaced = false;
        for (ModeDefinition& mode : modes) {
            if (mode.id == id) {
                mode = definition;
                replaced = true;
                break;
            }
        }
        // Reached without a replacement only for a new mode, since a given id was checked against
        // the document above.
        if (!replaced) modes.push_back(definition);
        result = id;
        return document.nextVersion(clock_(), {.rules = std::move(rules), .modes = std::move(modes)});
    });
    co_return result;
}

// Removes the mode together with its rules in one version, so no rule is left pointing to a mode
// that is gone. Plain rules have no mode id, compare as different and stay.
QCoro::Task<void> RuleSetController::deleteMode(QString modeId) {
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        if (!document.modeById(modeId)) return std::nullopt;
        std::vector<ModeDefinition> modes;
        for (const ModeDefinition& mode : document.modes) {
            if (mode.id != modeId) modes.push_back(mode);
        }
        std::vector<Rule> rules;
        for (const Rule& rule : document.rules) {
            if (rule.modeId != modeId) rules.push_back(rule);
        }
        return document.nextVersion(clock_(), {.rules = std::move(rules), .modes = std::move(modes)});
    });
}

// Sets, replaces or removes an app's limit. Accepted values are 1 to 1440 minutes, the length of a
// day; 0 is an error, and only a missing value removes the limit.
QCoro::Task<void> RuleSetController::setAppDailyLimit(QString identifier, std::optional<QString> label,
                                                      std::optional<std::int64_t> minutes) {
    co_await requireLoaded();
    if (minutes && (*minutes < 1 || *minutes > 1440)) {
        throw ArgumentError(QStringLiteral("minutes"), QStringLiteral("fora de 1 a 1440"),
                            QVariant::fromValue(static_cast<qlonglong>(*minutes)));
    }
    co_await mutate([&](const RuleSetDocument& document) -> std::optional<RuleSetDocument> {
        // The pointers refer to quotas inside the document passed in, so they are valid only
        // during this call.
        std::vector<const Quota*> matches;
        for (const Quota& quota : document.quotas) {
            if (isAndroidAppQuota(quota, identifier)) matches.push_back(&quota);
        }
        std::vector<Quota> quotas;
        if (!minutes) {
            if (matches.empty()) return std::nullopt;
            for (const Quota& quota : document.quotas) {
                if (!isAndroidAppQuota(quota, identifier)) quotas.push_back(quota);
            }
            return document.nextVersion(clock_(), {.quotas = std::move(quotas)});
        }
        // Skips the save only for a single quota with the same minutes. Duplicates are rewritten
        // even if they agree, and a new label alone does not count as a change.
        if (matches.size() == 1 && matches.front()->minutesPerDay == *minutes) return std::nullopt;
        const Quota limit{matches.empty() ? newUuid() : matches.front()->id,
                          AppTarget{RulePlatform::android, identifier, label}, *minutes,
                          matches.empty() ? 0 : matches.front()->priority};
        bool placed = false;
        // Puts the limit where the first match stood and drops the other matches. With quotas X, A
        // 30, Y, A 45 and a new limit of 60, the result is X, A 60, Y, where A keeps the id and
        // priority of the 30-minute entry.
        for (const Quota& quota : document.quotas) {
            if (!isAndroidAppQuota(quota, identifier)) {
                quotas.push_back(quota);
            } else if (!placed) {
                quotas.push_back(limit);
                placed = true;
            }
        }
        if (!placed) quotas.push_back(limit);
        return document.nextVersion(clock_(), {.quotas = std::move(quotas)});
    });
}

// Refreshes once by itself because the controller may already have its document, in which case no
// stateChanged would come to fill the summary.
BlockedSummaryHolder::BlockedSummaryHolder(std::shared_ptr<RuleSetController> controller, QObject* parent)
    : QObject(parent), controller_(std::move(controller)) {
    connect(controller_.get(), &RuleSetController::stateChanged, this, &BlockedSummaryHolder::refresh);
    refresh();
}

// Runs on every state change, so the summary is empty while the set is loading without a document
// or has failed.
void BlockedSummaryHolder::refresh() {
    summary_ = controller_->document() ? blockedSummaryOf(*controller_->document()) : BlockedSummary{};
    emit summaryChanged();
}

// Reads the same repository entry as ruleSetProvider does for this target, so the stream reports
// on the repository the controller saves to.
const state::Family<RuleSetTarget, Stream<RuleSetDocument>> ruleSetStreamProvider{
    QStringLiteral("ruleSetStreamProvider"), [](state::Scope& scope, const RuleSetTarget& target) {
        return scope.read(ruleSetRepositoryProvider, target)->watch();
    }};

// The controller is created without a QObject parent because the shared pointer owns it; a parent
// would delete it a second time. build() runs before the controller is handed out, so users never
// get one that has not begun loading.
const state::Family<RuleSetTarget, std::shared_ptr<RuleSetController>> ruleSetProvider{
    QStringLiteral("ruleSetProvider"), [](state::Scope& scope, const RuleSetTarget& target) {
        auto controller = std::make_shared<RuleSetController>(target, scope.read(ruleSetRepositoryProvider, target),
                                                              scope.read(clockProvider));
        controller->build(scope.read(ruleSetStreamProvider, target));
        return controller;
    }};

// The holder keeps its own share of the controller, so the signal source lives at least as long as
// the summary.
const state::Family<RuleSetTarget, std::shared_ptr<BlockedSummaryHolder>> blockedSummaryProvider{
    QStringLiteral("blockedSummaryProvider"), [](state::Scope& scope, const RuleSetTarget& target) {
        return std::make_shared<BlockedSummaryHolder>(scope.read(ruleSetProvider, target));
    }};

}  // namespace murvello
