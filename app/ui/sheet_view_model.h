#pragma once

// The life of a sheet that is kept and shown again. Each opening starts
// fresh (the view model clears what the last one left: busy, error, result)
// and gets a token of its own; work that waits keeps the token of the opening
// that asked and, after every wait, drops its answer unless that opening is
// still the one on screen. A view model counts as opened when it is made, so
// one used without a sheet answers as before.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace murvello::ui {

class SheetViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetOpenChanged)

public:
    using Opening = std::uint64_t;

    using QObject::QObject;

    // The sheet is about to show: a new opening, with nothing of the last one.
    Q_INVOKABLE void sheetOpened();
    // The sheet went away: whatever its opening still awaits lands nowhere.
    Q_INVOKABLE void sheetClosed();

    bool sheetOpen() const { return open_; }
    // The token of the opening on screen (or of the last one, once closed).
    Opening opening() const { return opening_; }
    // True while the opening that asked is still the one on screen.
    bool isCurrent(Opening asked) const { return open_ && asked == opening_; }

signals:
    void sheetOpenChanged();

protected:
    // Clears the state an opening keeps; called for every new opening.
    virtual void resetForOpening() = 0;

private:
    Opening opening_ = 1;
    bool open_ = true;
};

// How one operation of a view model ended, as the view model sees it.
template <class T>
struct OperationOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // Set when the work succeeded.
    std::optional<Value> value;
    // Set when it threw.
    std::exception_ptr failure;
    // The view model, and the opening that asked, are still there: only then
    // may the caller touch them.
    bool shown = false;

    bool succeeded() const { return shown && value.has_value(); }
    bool failed() const { return shown && failure != nullptr; }
};

// The busy flag and error text of a view model's operations, kept as one of
// its members. An operation puts the flag on and clears the error before its
// wait; after it, it touches nothing unless the view model is still there and,
// for a kept sheet, the opening that asked is still the one on screen; then
// the flag goes off whatever the outcome, a failure becomes the error text,
// and the change is announced. So no failure leaves a screen refusing every
// action, and no late answer lands on a destroyed object or a newer opening.
class Operation {
public:
    using Describe = std::function<QString(std::exception_ptr)>;
    using Current = std::function<bool()>;

    // `owner` holds this operation; `changed` announces its busy flag and error.
    Operation(QObject* owner, std::function<void()> changed) : owner_(owner), changed_(std::move(changed)) {}

    bool busy() const { return busy_; }
    const QString& error() const { return error_; }
    // The last operation's failure, for a text made when it is read.
    std::exception_ptr failure() const { return failure_; }
    // Shown outside an operation (a check before it starts, say); not announced.
    void setError(QString error) { error_ = std::move(error); }
    // A new opening starts with nothing of the last one; not announced.
    void reset() {
        busy_ = false;
        error_.clear();
        failure_ = nullptr;
    }

    // Runs the task `start` makes, as described above. `describe` turns a
    // failure into the error text (none: the error text stays empty, and the
    // failure is kept for a text made when it is read); `current` says whether the opening that
    // asked is still on screen. The caller touches the view model after the
    // wait only when the outcome is shown.
    template <class Start>
    auto run(Start start, Describe describe = {}, Current current = {})
        -> QCoro::Task<OperationOutcome<typename std::invoke_result_t<Start>::value_type>> {
        using T = typename std::invoke_result_t<Start>::value_type;
        const QPointer<QObject> owner(owner_);
        busy_ = true;
        error_.clear();
        failure_ = nullptr;
        changed_();
        OperationOutcome<T> outcome;
        try {
            auto work = start();
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                outcome.value.emplace();
            } else {
                outcome.value.emplace(co_await std::move(work));
            }
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        // `this` lives in the owner: nothing of it is read before this check.
        if (!owner || (current && !current())) co_return outcome;
        outcome.shown = true;
        busy_ = false;
        failure_ = outcome.failure;
        if (outcome.failure && describe) error_ = describe(outcome.failure);
        changed_();
        co_return outcome;
    }

private:
    QObject* owner_;
    std::function<void()> changed_;
    bool busy_ = false;
    QString error_;
    std::exception_ptr failure_;
};

}  // namespace murvello::ui
