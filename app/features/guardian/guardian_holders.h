#pragma once

// The state holders of the guardian and parental screens: the family's members
// and devices, the selected child device, the tamper records, the read marks of
// activity alerts, the rule sets that can be assigned, and the one-off reads of
// the backend that the screens keep per device and period.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/contracts/family_values.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/state/stream_failures.h"
#include "features/guardian/guardian_logic.h"
#include "util/detached.h"

namespace murvello {
class AppDatabase;
}  // namespace murvello

namespace murvello::guardian {

// What every holder below tells its watchers.
class HolderSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changed();
};

// A value that arrives later, fails, or is read again. While it is read again
// the previous value stays; `error` is the failure of the latest read.
template <class T>
class AsyncValue : public HolderSignals {
public:
    using Start = std::function<QCoro::Task<T>()>;

    AsyncValue() = default;
    explicit AsyncValue(Start start) : start_(std::move(start)) { reload(); }

    bool loading() const { return running_; }
    bool hasValue() const { return value_.has_value(); }
    const std::optional<T>& value() const { return value_; }
    std::exception_ptr error() const { return error_; }
    // Neither a value nor a failure yet.
    bool firstLoad() const { return !value_ && !error_; }

    void reload() {
        if (!start_) return;
        running_ = true;
        const int generation = ++generation_;
        emit changed();
        detached(fill(QPointer<AsyncValue<T>>(this), generation, start_()), "guardian read");
    }

    void set(T value) {
        ++generation_;
        running_ = false;
        value_ = std::move(value);
        error_ = nullptr;
        emit changed();
    }
    void fail(std::exception_ptr error) {
        ++generation_;
        running_ = false;
        error_ = std::move(error);
        emit changed();
    }

private:
    static QCoro::Task<void> fill(QPointer<AsyncValue<T>> self, int generation, QCoro::Task<T> task) {
        try {
            T value = co_await std::move(task);
            if (self && self->generation_ == generation) self->set(std::move(value));
        } catch (...) {
            if (self && self->generation_ == generation) self->fail(std::current_exception());
        }
    }

    Start start_;
    std::optional<T> value_;
    std::exception_ptr error_;
    bool running_ = false;
    int generation_ = 0;
};

// The latest value of a stream, from its first delivery on, and the failure
// of its source when the latest delivery was one. `loading` holds until a
// first value, failed or not; a screen asks `error` first.
template <class T>
class StreamValue : public HolderSignals {
public:
    explicit StreamValue(Stream<T> stream) : stream_(std::move(stream)) { subscribe(); }
    bool loading() const { return !value_.has_value(); }
    const std::optional<T>& value() const { return value_; }
    std::exception_ptr error() const { return error_; }

    // Listens to the stream anew (a retry): the failure goes at once, a value
    // already shown stays until the stream yields.
    void reload() {
        subscription_.cancel();
        error_ = nullptr;
        emit changed();
        subscribe();
    }

private:
    void subscribe() {
        subscription_ = listenWithFailures<T>(
            stream_,
            [this](const T& value) {
                value_ = value;
                error_ = nullptr;
                emit changed();
            },
            [this](std::exception_ptr error) {
                error_ = std::move(error);
                emit changed();
            });
    }

    Stream<T> stream_;
    std::optional<T> value_;
    std::exception_ptr error_;
    Subscription subscription_;
};

using FamilyMembersHolder = StreamValue<QList<FamilyMemberView>>;
using FamilyIdHolder = StreamValue<std::optional<QString>>;
using DeviceDetailHolder = StreamValue<DeviceDetailView>;
using TamperRecordsHolder = StreamValue<QList<TamperRecord>>;
using ReadMarksHolder = StreamValue<ReadMarks>;

// Every stored rule set, read again whenever the stored rule sets change (a set
// created for a device must be offered for assignment at once) or on retry.
class AvailableRuleSetsHolder : public AsyncValue<QList<RuleSetSummaryView>> {
public:
    AvailableRuleSetsHolder(Start start, std::function<Subscription(std::function<void()>)> watchStored);

private:
    Subscription stored_;
    bool primed_ = false;
};

// The selected child device shared by the guardian's tabs.
class GuardianSelectedDeviceController : public HolderSignals {
public:
    explicit GuardianSelectedDeviceController(std::shared_ptr<FamilyMembersHolder> members);

    const std::optional<GuardianDevice>& selected() const { return selected_; }
    QList<GuardianDevice> devices() const;
    QList<GuardianDevice> activeDevices() const;
    // Loading until the members arrive or their first read fails.
    bool devicesLoading() const { return members_->loading() && !devicesFailed(); }
    // The members could not be read and none were ever shown.
    bool devicesFailed() const { return members_->loading() && members_->error(); }
    // Listens to the family's members anew.
    void retryDevices() { members_->reload(); }
    void select(const QString& deviceId);

private:
    void resolve();

    std::shared_ptr<FamilyMembersHolder> members_;
    QString wanted_;
    std::optional<GuardianDevice> selected_;
};

// The period of the home tab, shared by every device while the app runs.
class GuardianHomePeriod : public HolderSignals {
public:
    SupervisionPeriod period() const { return period_; }
    void set(SupervisionPeriod period) {
        if (period == period_) return;
        period_ = period;
        emit changed();
    }

private:
    SupervisionPeriod period_ = SupervisionPeriod::day;
};

extern const state::Provider<std::shared_ptr<FamilyMembersHolder>> familyMembersProvider;
extern const state::Provider<std::shared_ptr<FamilyIdHolder>> familyIdProvider;
extern const state::Family<QString, std::shared_ptr<DeviceDetailHolder>> deviceDetailProvider;
extern const state::Provider<std::shared_ptr<AvailableRuleSetsHolder>> availableRuleSetsProvider;
extern const state::Provider<std::shared_ptr<GuardianSelectedDeviceController>> guardianSelectedDeviceProvider;
extern const state::Provider<std::shared_ptr<TamperRecordsHolder>> guardianAlertsProvider;
extern const state::Provider<std::shared_ptr<ReadMarksHolder>> guardianAlertSeenUntilProvider;
extern const state::Provider<std::shared_ptr<GuardianHomePeriod>> guardianHomePeriodProvider;

// The parental assignment of one device as the local database knows it; the
// caller keeps the subscription while it watches. Without a database it fails
// at once.
Subscription watchParentalAssignment(std::shared_ptr<AppDatabase> database, const QString& deviceId,
                                     QObject* receiver, std::function<void(const GuardianParentalAssignment&)> onValue,
                                     std::function<void(std::exception_ptr)> onError);

}  // namespace murvello::guardian
