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
// the same function serves a single awaited call and a step of a transaction.

#include "core/store/database_core.h"
#include "core/store/migrations.h"
#include "core/store/sql.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <type_traits>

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
    static std::unique_ptr<AppDatabase> openFile(const QString& filePath);
    // A new empty database in memory, lost when the object goes.
    static std::unique_ptr<AppDatabase> memory();

    // Path of the database file in the application-support folder.
    static QString defaultFilePath();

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

private:
    explicit AppDatabase(DatabaseLocation location);
    std::shared_ptr<DatabaseCore> core_;
};

}  // namespace murvello
