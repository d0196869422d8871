#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/contracts/rule_set_repository.h"
#include "core/rule_set/rule_set_document.h"
#include "core/rule_set/rule_set_models.h"
#include "core/state/clock.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "util/serial_queue.h"

namespace murvello {

// The block rules without mode id, split by target kind, in document order.
struct BlockedSummary {
    std::vector<Rule> apps;
    std::vector<Rule> domains;
    std::vector<Rule> categories;

    int total() const { return static_cast<int>(apps.size() + domains.size() + categories.size()); }
};

BlockedSummary blockedSummaryOf(const RuleSetDocument& document);

// The state holder through which every screen edits one rule set. Its state is
// loading, a document or an error. Each edit loads the stored document afresh,
// shows the next version at once and saves it; when saving fails the loaded
// document is shown again and the error reaches the caller unchanged. Edits of
// one set are queued: each starts from the stored result of the one before.
class RuleSetController : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool hasDocument READ hasDocument NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(QString rulesetId READ rulesetId NOTIFY stateChanged)
    Q_PROPERTY(qint64 version READ version NOTIFY stateChanged)
    // Block rules outside modes by target kind, and the modes, in document order.
    Q_PROPERTY(QObject* blockedApps READ blockedApps CONSTANT)
    Q_PROPERTY(QObject* blockedDomains READ blockedDomains CONSTANT)
    Q_PROPERTY(QObject* blockedCategories READ blockedCategories CONSTANT)
    Q_PROPERTY(QObject* modes READ modes CONSTANT)
    // An operation started from QML is still running.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    enum class Status { Loading, Ready, Failed };
    Q_ENUM(Status)

    RuleSetController(RuleSetTarget target, std::shared_ptr<RuleSetRepository> repository, Clock clock,
                      QObject* parent = nullptr);

    // Follows the repository's stream and starts the first load.
    void build(const Stream<RuleSetDocument>& changes);

    // Reads the stored document again, as after a failed load. A document
    // already shown stays until the new one arrives, and a failed read does
    // not take it away.
    void reload();

    const RuleSetTarget& target() const { return target_; }
    Status status() const { return status_; }
    bool isLoading() const { return status_ == Status::Loading; }
    bool hasDocument() const { return document_.has_value(); }
    const std::optional<RuleSetDocument>& document() const { return document_; }
    std::exception_ptr error() const { return error_; }
    QString errorText() const { return errorText_; }
    QString rulesetId() const { return document_ ? document_->rulesetId : QString(); }
    qint64 version() const { return document_ ? document_->version : 0; }
    QObject* blockedApps() { return &apps_; }
    QObject* blockedDomains() { return &domains_; }
    QObject* blockedCategories() { return &categories_; }
    QObject* modes() { return &modes_; }
    bool isBusy() const { return running_ > 0; }

    // The editing operations for QML. Each returns a ticket at once and later
    // emits operationFinished(ticket, result) or operationFailed(ticket, message)
    // with the error's text. Schedules and frictions are maps in the document's
    // JSON form (null for none); apps are maps with "platform", "identifier" and
    // an optional "label".
    Q_INVOKABLE int requestAppBlocked(bool blocked, const QString& identifier, const QString& label,
                                      const QString& platform);
    Q_INVOKABLE int requestCategoryBlocked(bool blocked, const QString& category);
    // Result: whether a rule was added.
    Q_INVOKABLE int requestAddDomain(const QString& input);
    Q_INVOKABLE int requestRemoveRule(const QString& ruleId);
    Q_INVOKABLE int requestSchedule(const QString& ruleId, const QVariant& schedule);
    Q_INVOKABLE int requestFriction(const QVariant& friction);
    Q_INVOKABLE int requestParentalPinHash(const QString& hash, const QString& setBy);
    // Result: the mode's id, or null when nothing was saved.
    Q_INVOKABLE int requestSaveMode(bool enabled, const QString& modeId, const QString& name,
                                    const QVariant& schedule);
    Q_INVOKABLE int requestSaveModeWithApps(const QVariantList& apps, bool enabled, const QString& modeId,
                                            const QString& name, const QVariant& schedule);
    Q_INVOKABLE int requestDeleteMode(const QString& modeId);
    // `minutes` null removes the limit.
    Q_INVOKABLE int requestAppDailyLimit(const QString& identifier, const QString& label, const QVariant& minutes);

    QCoro::Task<void> setAppBlocked(bool blocked, QString identifier, std::optional<QString> label,
                                    RulePlatform platform);
    QCoro::Task<void> setCategoryBlocked(bool blocked, QString category);
    // Adds one "*." rule for the host and its subdomains; false when a block
    // rule for it exists already.
    QCoro::Task<bool> addDomainWithSubdomains(QString input);
    QCoro::Task<void> removeRule(QString ruleId);
    QCoro::Task<void> setSchedule(QString ruleId, std::optional<Schedule> schedule);
    QCoro::Task<void> setFriction(Friction friction);
    // `setBy` is the signed-in account's id, or empty when no one is signed in.
    QCoro::Task<void> setParentalPinHash(QString hash, QString setBy);
    // Ends on the loop turn after the next stateChanged. Two changes in one
    // turn resume the waiter once.
    QCoro::Task<void> nextStateChange();
    QCoro::Task<std::optional<QString>> saveMode(bool enabled, std::optional<QString> modeId, QString name,
                                                 std::optional<Schedule> schedule);
    QCoro::Task<std::optional<QString>> saveModeWithApps(std::vector<AppTarget> apps, bool enabled,
                                                         std::optional<QString> modeId, QString name,
                                                         std::optional<Schedule> schedule);
    QCoro::Task<void> deleteMode(QString modeId);
    // Daily limits are always written for Android applications.
    QCoro::Task<void> setAppDailyLimit(QString identifier, std::optional<QString> label,
                                       std::optional<std::int64_t> minutes);

signals:
    void stateChanged();
    void busyChanged();
    void operationFinished(int ticket, const QVariant& result);
    void operationFailed(int ticket, const QString& message);

private:
    // Runs an operation started from QML; the controller may go while it runs.
    static QCoro::Task<void> track(QPointer<RuleSetController> self, int ticket, QCoro::Task<QVariant> operation);
    int start(std::function<QCoro::Task<QVariant>()> operation);

    // Returns the next document, or none when the edit changes nothing.
    using Change = std::function<std::optional<RuleSetDocument>(const RuleSetDocument&)>;

    static QCoro::Task<void> loadFirst(QPointer<RuleSetController> self, std::shared_ptr<RuleSetRepository> repository);
    QCoro::Task<void> mutate(Change change);
    static QCoro::Task<void> mutateNow(QPointer<RuleSetController> self, Change change);
    QCoro::Task<void> requireLoaded();
    RuleSetDocument withRules(const RuleSetDocument& document, std::vector<Rule> rules) const;
    Rule newRule(RuleTarget target, std::optional<QString> modeId = std::nullopt) const;
    void setDocument(RuleSetDocument document);
    void setError(std::exception_ptr error);
    void refreshModels();

    RuleSetTarget target_;
    std::shared_ptr<RuleSetRepository> repository_;
    Clock clock_;
    Subscription changes_;
    Status status_ = Status::Loading;
    std::optional<RuleSetDocument> document_;
    std::exception_ptr error_;
    QString errorText_;
    RuleListModel apps_;
    RuleListModel domains_;
    RuleListModel categories_;
    ModeListModel modes_;
    int running_ = 0;
    int lastTicket_ = 0;
    std::shared_ptr<SerialQueue> edits_ = std::make_shared<SerialQueue>();
};

// The BlockedSummary of the controller's current document, kept up to date;
// three empty lists while there is none.
class BlockedSummaryHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(int apps READ appCount NOTIFY summaryChanged)
    Q_PROPERTY(int domains READ domainCount NOTIFY summaryChanged)
    Q_PROPERTY(int categories READ categoryCount NOTIFY summaryChanged)
    Q_PROPERTY(int total READ total NOTIFY summaryChanged)

public:
    explicit BlockedSummaryHolder(std::shared_ptr<RuleSetController> controller, QObject* parent = nullptr);

    const BlockedSummary& summary() const { return summary_; }
    int appCount() const { return static_cast<int>(summary_.apps.size()); }
    int domainCount() const { return static_cast<int>(summary_.domains.size()); }
    int categoryCount() const { return static_cast<int>(summary_.categories.size()); }
    int total() const { return summary_.total(); }

signals:
    void summaryChanged();

private:
    void refresh();

    std::shared_ptr<RuleSetController> controller_;
    BlockedSummary summary_;
};

// Runs `edit` (a callable taking the controller and returning a task) on the
// controller while its rule set is still open; a screen's save that outlived
// the rule set fails instead of touching a controller that is gone.
template <typename Edit>
QCoro::Task<void> onOpenRuleSet(std::weak_ptr<RuleSetController> weak, Edit edit) {
    auto controller = weak.lock();
    if (!controller) throw std::runtime_error("o conjunto de regras não está mais aberto");
    auto running = edit(*controller);
    co_await std::move(running);
}

// The repository's watch stream for the target.
extern const state::Family<RuleSetTarget, Stream<RuleSetDocument>> ruleSetStreamProvider;
// One controller per target, alive for the life of the scope once read.
extern const state::Family<RuleSetTarget, std::shared_ptr<RuleSetController>> ruleSetProvider;
extern const state::Family<RuleSetTarget, std::shared_ptr<BlockedSummaryHolder>> blockedSummaryProvider;

}  // namespace murvello
