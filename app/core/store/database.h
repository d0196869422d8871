#pragma once

// The one local database of the application. Every statement runs on the
// database's worker thread; callers on the owner's thread (the one that opened
// it, the user-interface thread in the app) await the results:
//
//   auto value = co_await database.run([](Connection& c) { return settings_table::get(c, key); });
//   co_await database.transaction([](Connection& c) { ... several statements, all or none ... });
//   Subscription s = database.watch(query).listen(receiver, onValue);
//
// The query functions of each table are plain functions over a Connection, so
// the same function serves a single awaited call and a step of a transaction:
// a transaction body runs on the worker and calls those functions directly
// (settings_table::put, rule_set_tables::upsertRuleSet, ...), never the
// awaitable operations below. A transaction opened inside another joins it.

#include "core/rule_set/rule_set_document.h"
#include "core/store/database_core.h"
#include "core/store/installed_blocklists.h"
#include "core/store/migrations.h"
#include "core/store/outbox.h"
#include "core/store/rule_set_tables.h"
#include "core/store/settings_table.h"
#include "core/store/sql.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace murvello {

class AppDatabase {
public:
    static constexpr int schemaVersion = kSchemaVersion;
    static constexpr const char* fileName = "murvello.sqlite";

    // The database file "murvello.sqlite" in the per-user application-support
    // folder. Nothing is read or written here: the folder and the file are
    // created and migrated at the first statement, whose failure carries any
    // error of that.
    static std::unique_ptr<AppDatabase> open();
    // The same over a file of the caller's choosing.
    // `writable` stands in for the system's answer to whether a path may be
    // written (see DatabaseLocation).
    static std::unique_ptr<AppDatabase> openFile(const QString& filePath,
                                                 std::function<bool(const QString&)> writable = {});
    // A new empty database in memory, lost when the object goes.
    static std::unique_ptr<AppDatabase> memory();

    // Path of the database file in the application-support folder.
    static QString defaultFilePath();

    // Where the file was moved when its pages were found damaged at the first
    // statement, a fresh one taking its place; none otherwise.
    std::optional<QString> damagedFileSetAside() const { return core_->damagedFileSetAside(); }
    // The file could be read but not written: what it held is shown from a
    // copy in memory, and changes made now are lost when the app closes.
    bool readOnlyCopy() const { return core_->readOnlyCopy(); }

    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // Runs `work(Connection&)` on the worker; the awaiting caller resumes on the
    // owner's thread with its result or its failure.
    template <class F>
    auto run(F work) -> QCoro::Task<std::invoke_result_t<F&, Connection&>> {
        using R = std::invoke_result_t<F&, Connection&>;
        return detail::runJob<R>(core_, std::function<R(Connection&)>(std::move(work)));
    }

    // Runs `body(Connection&)` as one transaction: all of its writes or none.
    // Other statements wait until it ends; watchers hear of it once, after commit.
    template <class F>
    auto transaction(F body) -> QCoro::Task<std::invoke_result_t<F&, Connection&>> {
        using R = std::invoke_result_t<F&, Connection&>;
        return detail::runJob<R>(core_, std::function<R(Connection&)>(
                                            [body = std::move(body)](Connection& c) mutable -> R {
                                                return c.transaction(body);
                                            }));
    }

    // A query to watch; see WatchedQuery.
    template <class F>
    auto watch(F query) -> WatchedQuery<std::invoke_result_t<F&, Connection&>> {
        using T = std::invoke_result_t<F&, Connection&>;
        return WatchedQuery<T>(core_, std::function<T(Connection&)>(std::move(query)));
    }

    const QString& filePath() const { return core_->location().filePath; }

    // The clock of the times this database stamps ("now" of the operations
    // below); read on the owner's thread when an operation is called.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    QDateTime now() const { return clock_(); }

    // --- local_settings --------------------------------------------------------
    QCoro::Task<std::optional<QString>> setting(QString key);
    QCoro::Task<void> putSetting(QString key, QString value);
    QCoro::Task<int> removeSetting(QString key);
    // Delivers after every change to the table, so equal values may repeat.
    WatchedQuery<std::optional<QString>> watchSetting(QString key);
    QCoro::Task<bool> isKidDevice();

    // --- local_rule_sets, applied_documents ---------------------------------------
    QCoro::Task<void> upsertRuleSet(RuleSetDocument document, RuleSetUpsertOptions options = {});
    QCoro::Task<std::optional<RuleSetDocument>> ruleSetById(QString id);
    QCoro::Task<std::optional<LocalRuleSet>> ruleSetRow(QString id);
    QCoro::Task<std::vector<RuleSetDocument>> assignedRuleSets();
    WatchedQuery<std::optional<LocalRuleSet>> watchRuleSetRow(QString id);
    WatchedQuery<std::optional<RuleSetDocument>> watchRuleSetDocument(QString id);
    QCoro::Task<std::vector<LocalRuleSet>> allRuleSets();
    QCoro::Task<void> updateRuleSetMetadata(QString id, std::optional<QString> name,
                                            std::optional<QString> ownerMemberId,
                                            std::optional<QString> familyId);
    QCoro::Task<void> stampRuleSetOwner(QString familyId, QString memberId, QString ruleSetId);
    // One transaction; see rule_set_tables::replaceAssignedRuleSets.
    QCoro::Task<void> replaceAssignedRuleSets(std::vector<RuleSetDocument> documents,
                                              RulePredicate preserveLocalRules = {});
    QCoro::Task<std::optional<RuleSetDocument>> appliedDocument();
    WatchedQuery<std::optional<RuleSetDocument>> watchAppliedDocument();
    WatchedQuery<std::optional<AppliedDocument>> watchAppliedMetadata();
    QCoro::Task<void> saveAppliedDocument(RuleSetDocument document,
                                          std::vector<QString> sourceRuleSetIds);
    QCoro::Task<void> recordApplyFailure(QString message);
    QCoro::Task<void> clearAppliedDocument();

    // --- pending_mutations, pending_events, sync_cursors --------------------------
    QCoro::Task<void> enqueueMutation(MutationRequest request);
    QCoro::Task<std::vector<PendingMutation>> queuedMutations(int limit = outbox::kDefaultMutationLimit);
    QCoro::Task<void> recordMutationFailure(std::vector<std::int64_t> ids, QString message);
    QCoro::Task<void> deleteMutations(std::vector<std::int64_t> ids);
    QCoro::Task<void> enqueueEvent(EventRequest request);
    QCoro::Task<std::vector<PendingEvent>> pendingTamperEvents(int limit = outbox::kDefaultTamperLimit);
    QCoro::Task<void> bumpEventAttempts(std::vector<std::int64_t> ids);
    QCoro::Task<void> markEventsUploaded(std::vector<std::int64_t> ids);
    QCoro::Task<std::vector<PendingEvent>> recentBlockHits();
    QCoro::Task<void> saveCursor(QString scope, std::int64_t lastLogId);
    QCoro::Task<std::int64_t> cursorFor(QString scope);

    // --- local_blocklists ------------------------------------------------------------
    QCoro::Task<void> saveBlocklist(BlocklistDownload download);
    QCoro::Task<int> markBlocklistApplied(QString category);
    QCoro::Task<std::optional<LocalBlocklist>> blocklist(QString category);
    QCoro::Task<std::vector<LocalBlocklist>> blocklists();
    WatchedQuery<std::vector<LocalBlocklist>> watchBlocklists();

private:
    explicit AppDatabase(DatabaseLocation location);
    std::shared_ptr<DatabaseCore> core_;
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTimeUtc(); };
};

}  // namespace murvello
