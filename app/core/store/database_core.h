#pragma once

// The machinery under AppDatabase: one worker thread that owns the SQLite
// connection and runs every statement, awaitable jobs for callers on the
// owner's thread, and watched queries that run again after each committed write
// to a table they read.

#include "core/state/stream.h"
#include "core/store/sql.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace murvello {

// Where the connection comes from: a file (created with its folder on first use)
// or a private in-memory database.
struct DatabaseLocation {
    QString filePath;  // empty: in memory
    // Whether this process may write at a path (the file, or its folder); none
    // asks the system. Root may write anywhere but on a read-only mount, so
    // tests stand in for a folder the user cannot write here.
    std::function<bool(const QString&)> writable;
};

// The failure of a statement submitted after the database was shut down.
class DatabaseClosedError : public std::runtime_error {
public:
    DatabaseClosedError() : std::runtime_error("o banco local já foi fechado") {}
};

class DatabaseCore {
public:
    using Job = std::function<void(DatabaseCore&)>;

    explicit DatabaseCore(DatabaseLocation location);
    ~DatabaseCore();
    DatabaseCore(const DatabaseCore&) = delete;
    DatabaseCore& operator=(const DatabaseCore&) = delete;

    // Queues a job for the worker thread. Jobs run one at a time in the order
    // queued. False, with the job dropped, once the database has shut down.
    bool submit(Job job);

    // The open connection (worker thread only). The first call opens the file and
    // migrates it; when that failed, every call throws that same failure.
    Connection& connection();

    // Runs `fn` on the thread that created the database, through its event loop.
    void deliver(std::function<void()> fn);

    // Watched queries (worker thread only). `run` runs the query (through
    // connection()) and delivers its result or error itself; it must not throw.
    struct WatchState {
        std::atomic<bool> cancelled{false};
    };
    void addWatch(std::shared_ptr<WatchState> state, std::function<void(DatabaseCore&)> run);
    void removeWatch(const std::shared_ptr<WatchState>& state);

    // Stops the worker after it has run every queued job. Later submissions are
    // refused; results of jobs that ran still reach their callers, since an
    // awaiting caller keeps the core alive until it has resumed.
    void shutdown();

    // A watched read that failed: the screens show a storage fault, and the
    // cause goes to the log.
    static void logReadFailure(std::exception_ptr failure);

    const DatabaseLocation& location() const { return location_; }
    // Where the file was moved when it was found damaged at open; none before
    // the open and for a sound file.
    std::optional<QString> damagedFileSetAside() const;
    // The file could be read but not written: its data was copied into memory
    // at open, and nothing changed since is kept. False before the open.
    bool readOnlyCopy() const;

private:
    struct Private;
    void workerLoop();
    void runWatches(const std::set<std::string>& changed);

    DatabaseLocation location_;
    std::unique_ptr<Private> d_;
};

// Ends a watch when the last copy of its Subscription goes.
class WatchHandle {
public:
    WatchHandle(std::weak_ptr<DatabaseCore> core, std::shared_ptr<DatabaseCore::WatchState> state)
        : core_(std::move(core)), state_(std::move(state)) {}
    ~WatchHandle();
    WatchHandle(const WatchHandle&) = delete;
    WatchHandle& operator=(const WatchHandle&) = delete;

private:
    std::weak_ptr<DatabaseCore> core_;
    std::shared_ptr<DatabaseCore::WatchState> state_;
};

// A query that can be watched: listening delivers its result at once and again
// after every committed write to a table the query read (tables are found by
// SQLite as it compiles the query, so a query never lists them by hand).
// Results arrive on the database owner's thread, in order.
template <class T>
class WatchedQuery {
public:
    using Query = std::function<T(Connection&)>;

    WatchedQuery(std::shared_ptr<DatabaseCore> core, Query query)
        : core_(std::move(core)), query_(std::move(query)) {}

    // A watched query whose results are `f(result)`; `f` runs on the worker.
    template <class F>
    auto map(F f) const -> WatchedQuery<std::invoke_result_t<F&, T>> {
        using U = std::invoke_result_t<F&, T>;
        Query inner = query_;
        return WatchedQuery<U>(core_, [inner, f](Connection& connection) mutable -> U {
            return f(inner(connection));
        });
    }

    // Starts the deliveries, until the returned Subscription (the last copy of
    // it) goes or is cancelled. `receiver` (optional) bounds them: once it is
    // destroyed nothing more is delivered. `onError` receives a failure of a run
    // (the subscription stays and runs again after the next relevant write).
    [[nodiscard]] Subscription listen(QObject* receiver, std::function<void(const T&)> onData,
                        std::function<void(std::exception_ptr)> onError = {}) const {
        auto state = std::make_shared<DatabaseCore::WatchState>();
        std::weak_ptr<DatabaseCore::WatchState> weakState = state;
        const bool bounded = receiver != nullptr;
        QPointer<QObject> guard(receiver);
        Query query = query_;
        auto run = [weakState, bounded, guard, query, onData, onError](DatabaseCore& core) {
            std::optional<T> result;
            std::exception_ptr error;
            try {
                result.emplace(query(core.connection()));
            } catch (...) {
                error = std::current_exception();
                DatabaseCore::logReadFailure(error);
            }
            core.deliver([weakState, bounded, guard, onData, onError, result = std::move(result),
                           error]() {
                auto state = weakState.lock();
                if (!state || state->cancelled) return;
                if (bounded && !guard) {
                    state->cancelled = true;
                    return;
                }
                if (error) {
                    if (onError) onError(error);
                    return;
                }
                if (onData) onData(*result);
            });
        };
        (void)core_->submit([state, run](DatabaseCore& core) { core.addWatch(state, run); });
        return Subscription(std::make_shared<WatchHandle>(core_, state));
    }

    // The same deliveries as a Stream (failures of a run are left out).
    Stream<T> stream() const {
        WatchedQuery self = *this;
        return Stream<T>([self](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
            auto subscription = std::make_shared<Subscription>(
                self.listen(nullptr, std::move(listener)));
            return subscription;
        });
    }

    // Runs the query once, without watching.
    QCoro::Task<T> get() const;

private:
    std::shared_ptr<DatabaseCore> core_;
    Query query_;
};

namespace detail {

// Suspends the calling coroutine while the worker runs `work`, then resumes it on
// the database owner's thread with the result or the failure.
template <class R>
class JobAwaiter {
public:
    JobAwaiter(std::shared_ptr<DatabaseCore> core, std::function<R(Connection&)> work)
        : core_(std::move(core)), work_(std::move(work)) {}

    bool await_ready() const noexcept { return false; }

    // Returning false resumes the caller at once: a database that has shut down
    // fails the job instead of leaving its caller waiting for ever.
    bool await_suspend(std::coroutine_handle<> handle) {
        const bool queued = core_->submit([this, handle](DatabaseCore& core) {
            try {
                if constexpr (std::is_void_v<R>) {
                    work_(core.connection());
                } else {
                    result_.emplace(work_(core.connection()));
                }
            } catch (...) {
                error_ = std::current_exception();
            }
            core.deliver([handle]() { handle.resume(); });
        });
        if (!queued) error_ = std::make_exception_ptr(DatabaseClosedError());
        return queued;
    }

    R await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<R>) return std::move(*result_);
    }

private:
    using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::shared_ptr<DatabaseCore> core_;
    std::function<R(Connection&)> work_;
    std::optional<Slot> result_;
    std::exception_ptr error_;
};

template <class R>
QCoro::Task<R> runJob(std::shared_ptr<DatabaseCore> core, std::function<R(Connection&)> work) {
    // A named awaiter: g++ 12 mishandles non-trivial temporaries inside co_await.
    JobAwaiter<R> awaiter(std::move(core), std::move(work));
    if constexpr (std::is_void_v<R>) {
        co_await awaiter;
    } else {
        co_return co_await awaiter;
    }
}

}  // namespace detail

template <class T>
QCoro::Task<T> WatchedQuery<T>::get() const {
    return detail::runJob<T>(core_, query_);
}

}  // namespace murvello
