/*
 * Runs one worker thread that takes jobs from a queue and uses the SQLite connection, which the
 * first job that asks for it opens and migrates. After each job the loop collects the tables
 * changed by committed writes and reruns the watches that read them. Results go back as queued
 * calls to a QObject living on the thread that built the core. The mutex guards the queue, the
 * stop flags and the two facts about the opened file; the connection and the watches go without
 * it, since shutdown touches them only after joining the worker.
 */
#include "core/store/database_core.h"

#include "core/store/database_file.h"
#include "core/store/migrations.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace murvello {

struct DatabaseCore::Private {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stopping = false;
    bool stopped = false;
    std::thread worker;

    // Owner-thread object through which results reach the caller's event loop.
    std::unique_ptr<QObject> context;

    // Worker-thread state.
    std::unique_ptr<Connection> connection;
    bool openAttempted = false;
    std::exception_ptr openFailure;
    // Read from the owner's thread: under the mutex.
    std::optional<QString> damagedFileSetAside;
    bool readOnlyCopy = false;

    struct Watch {
        std::shared_ptr<WatchState> state;
        std::function<void(DatabaseCore&)> run;
        std::set<std::string> tables;
    };
    std::vector<Watch> watches;
};

DatabaseCore::DatabaseCore(DatabaseLocation location)
    : location_(std::move(location)), d_(std::make_unique<Private>()) {
    // Created on the constructing thread, whose event loop therefore runs what deliver() posts; it
    // must exist before the worker starts.
    d_->context = std::make_unique<QObject>();
    d_->worker = std::thread([this] { workerLoop(); });
}

DatabaseCore::~DatabaseCore() {
    shutdown();
    // Watch results still queued for the owner's loop are dropped with their receiver.
    d_->context.reset();
}

void DatabaseCore::shutdown() {
    {
        std::lock_guard lock(d_->mutex);
        if (d_->stopped) return;
        d_->stopping = true;
    }
    d_->wake.notify_all();
    // Joined with the mutex released, because the worker needs it to take the remaining jobs.
    if (d_->worker.joinable()) d_->worker.join();
    {
        std::lock_guard lock(d_->mutex);
        d_->stopped = true;
    }
    d_->watches.clear();
    d_->connection.reset();
    // The delivery context stays until the core goes: a caller awaiting a job
    // that ran before the stop holds the core and still gets its result.
}

bool DatabaseCore::submit(Job job) {
    {
        std::lock_guard lock(d_->mutex);
        if (d_->stopping) return false;
        d_->queue.push_back(std::move(job));
    }
    d_->wake.notify_one();
    return true;
}

void DatabaseCore::deliver(std::function<void()> fn) {
    QObject* context = d_->context.get();
    if (context == nullptr) return;
    // Queued, so the worker never runs fn itself and results reach the owner's loop in the order
    // they were posted.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

Connection& DatabaseCore::connection() {
    if (!d_->openAttempted) {
        // Set before trying, so a failed open is not attempted again by the next job.
        d_->openAttempted = true;
        try {
            std::unique_ptr<SQLite::Database> database;
            if (location_.filePath.isEmpty()) {
                database = std::make_unique<SQLite::Database>(
                    ":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            } else {
                const QFileInfo info(location_.filePath);
                if (!QDir().mkpath(info.absolutePath())) {
                    throw std::runtime_error("não foi possível criar a pasta do banco local: " +
                                             info.absolutePath().toStdString());
                }
                OpenedDatabaseFile opened =
                    openDatabaseFile(location_.filePath, QDateTime::currentDateTimeUtc(), location_.writable);
                database = std::move(opened.database);
                std::lock_guard lock(d_->mutex);
                d_->damagedFileSetAside = opened.setAside;
                d_->readOnlyCopy = opened.readOnlyCopy;
            }
            auto connection = std::make_unique<Connection>(std::move(database));
            migrateOnOpen(*connection, location_.filePath);
            // Writes made while opening concern no watcher yet.
            connection->takeCommittedChanges();
            // Stored only once migrated, so a failed migration leaves no connection here and
            // workerLoop skips its change check.
            d_->connection = std::move(connection);
        } catch (...) {
            d_->openFailure = std::current_exception();
        }
    }
    if (d_->openFailure) std::rethrow_exception(d_->openFailure);
    return *d_->connection;
}

std::optional<QString> DatabaseCore::damagedFileSetAside() const {
    std::lock_guard lock(d_->mutex);
    return d_->damagedFileSetAside;
}

bool DatabaseCore::readOnlyCopy() const {
    std::lock_guard lock(d_->mutex);
    return d_->readOnlyCopy;
}

void DatabaseCore::logReadFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Leitura do banco local falhou:" << error.what();
    } catch (...) {
        qWarning().noquote() << "Leitura do banco local falhou.";
    }
}

// The tables are learned by running the query once between the two tracking calls. Registering the
// watch after that run misses no write made through a job, since jobs share this thread and none
// can come in between.
void DatabaseCore::addWatch(std::shared_ptr<WatchState> state,
                            std::function<void(DatabaseCore&)> run) {
    Private::Watch watch{std::move(state), std::move(run), {}};
    Connection* connection = nullptr;
    try {
        connection = &this->connection();
    } catch (...) {
        // The run itself meets the failed open and reports it to the watcher.
    }
    if (connection != nullptr) connection->beginReadTracking();
    watch.run(*this);
    if (connection != nullptr) watch.tables = connection->endReadTracking();
    d_->watches.push_back(std::move(watch));
}

void DatabaseCore::removeWatch(const std::shared_ptr<WatchState>& state) {
    std::erase_if(d_->watches, [&](const Private::Watch& watch) { return watch.state == state; });
}

void DatabaseCore::runWatches(const std::set<std::string>& changed) {
    // Cancelled watches whose removal job is still waiting in the queue go first, so they cost no
    // query.
    std::erase_if(d_->watches, [](const Private::Watch& watch) { return watch.state->cancelled.load(); });
    Connection& connection = *d_->connection;
    for (auto& watch : d_->watches) {
        // A watch that read {a, b} runs again when {b, c} changed, because b matches; when only
        // {c} changed it is skipped.
        bool relevant = false;
        for (const auto& table : watch.tables) {
            if (changed.count(table) != 0) {
                relevant = true;
                break;
            }
        }
        if (!relevant || watch.state->cancelled) continue;
        connection.beginReadTracking();
        watch.run(*this);
        auto tables = connection.endReadTracking();
        // A failed run may have compiled only part of the query; keep what we knew.
        watch.tables.insert(tables.begin(), tables.end());
    }
}

void DatabaseCore::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(d_->mutex);
            // Stopping wakes the loop but does not end it while jobs remain: with two queued, both
            // run, and then the empty queue ends the thread.
            d_->wake.wait(lock, [&] { return d_->stopping || !d_->queue.empty(); });
            if (d_->queue.empty()) return;
            job = std::move(d_->queue.front());
            d_->queue.pop_front();
        }
        try {
            job(*this);
        } catch (...) {
            // Jobs report their own failures; nothing may end the worker.
        }
        // There is no connection before the first open or after a failed one. Changes are
        // collected once per job, so several writes in one job rerun an affected watch only once.
        if (d_->connection && !d_->connection->inTransaction()) {
            auto changed = d_->connection->takeCommittedChanges();
            if (!changed.empty()) runWatches(changed);
        }
    }
}

WatchHandle::~WatchHandle() {
    // The flag also silences a result already posted to the event loop, which checks it before
    // calling the listener. Removal from the list has to be a job, because the list belongs to the
    // worker.
    state_->cancelled = true;
    if (auto core = core_.lock()) {
        auto state = state_;
        // Refused after shutdown, when the watches are gone already.
        (void)core->submit([state](DatabaseCore& database) { database.removeWatch(state); });
    }
}

}  // namespace murvello
