#pragma once

// Rule-set repositories over the local database. An edit is local first: the
// document is stored and, for a set this device runs, applied here at once;
// the backend hears of it through outbox rows, queued only when the settings
// hold a family and a member.

#include "core/contracts/rule_set_repository.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/store/database.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace murvello {

// Create it with std::make_shared: watch() follows the repository through a weak reference.
class LocalRuleSetRepository : public RuleSetRepository,
                               public std::enable_shared_from_this<LocalRuleSetRepository> {
public:
    using IdGenerator = std::function<QString()>;

    // Without `fixedId` the repository edits this device's own editable set.
    LocalRuleSetRepository(AppDatabase& database, std::shared_ptr<RuleSetSyncService> sync,
                           std::optional<QString> fixedId = std::nullopt,
                           IdGenerator newId = randomUuid);

    QCoro::Task<RuleSetDocument> load() override;
    Stream<RuleSetDocument> watch() override;
    QCoro::Task<void> save(RuleSetDocument document) override;

    // The id of the edited set: the fixed id; else the one resolved before; else
    // "ruleset.editable_id"; else the first assigned personal set or a new id,
    // which is then stored in "ruleset.editable_id". `newId` runs on the
    // database worker.
    QCoro::Task<QString> targetRuleSetId();

    const std::optional<QString>& fixedId() const { return fixedId_; }

    static QString randomUuid();

private:
    AppDatabase& database_;
    std::shared_ptr<RuleSetSyncService> sync_;
    std::optional<QString> fixedId_;
    IdGenerator newId_;
    std::optional<QString> resolvedId_;
};

class LocalRuleSetRepositories : public RuleSetRepositories {
public:
    LocalRuleSetRepositories(AppDatabase& database, std::shared_ptr<RuleSetSyncService> sync,
                             std::shared_ptr<LocalRuleSetRepository> own);

    // The own repository for a personal target; one repository per rule-set id
    // otherwise, whatever the platform.
    std::shared_ptr<RuleSetRepository> forTarget(const RuleSetTarget& target) override;

private:
    AppDatabase& database_;
    std::shared_ptr<RuleSetSyncService> sync_;
    std::shared_ptr<LocalRuleSetRepository> own_;
    QHash<QString, std::shared_ptr<LocalRuleSetRepository>> byId_;
};

namespace rule_set_outbox {

// The outbox rows of one save: NEW compared with the stored document and row
// read before the save wrote anything. Queues nothing without "family.id" and
// "member.id"; stamps a set's row with them the first time it is queued.
void enqueueDiff(Connection& connection, const RuleSetDocument& saved,
                 const std::optional<RuleSetDocument>& previous,
                 const std::optional<LocalRuleSet>& previousRow, const QDateTime& now);

}  // namespace rule_set_outbox
}  // namespace murvello
