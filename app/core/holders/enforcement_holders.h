#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/contracts/enforcement_adapter.h"
#include "core/state/lifecycle_provider.h"

// The app-wide holders through which screens see the enforcement side. They
// live as long as the scope; none is disposed when unwatched.
namespace murvello {

// The adapter's events: the latest one, and a stream for the other holders.
// Building it listens to the adapter's events, which starts the event link.
class EnforcementEventsHolder : public QObject {
    Q_OBJECT

public:
    explicit EnforcementEventsHolder(std::shared_ptr<EnforcementAdapter> adapter, QObject* parent = nullptr);
    const std::optional<EnforcementEvent>& latest() const { return latest_; }
    Stream<EnforcementEvent> stream() const { return source_.stream(); }

signals:
    void eventArrived();

private:
    Subscription subscription_;
    std::optional<EnforcementEvent> latest_;
    StreamSource<EnforcementEvent> source_;
};

// Loading, a value, or an error; a refresh replaces the value or the error
// without passing through loading again.
class AsyncHolderBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    using QObject::QObject;
    bool isLoading() const { return loading_; }
    bool hasError() const { return error_ != nullptr; }
    std::exception_ptr error() const { return error_; }
    QString errorText() const { return errorText_; }

signals:
    void changed();

protected:
    void setError(std::exception_ptr error);
    void markLoaded() { loading_ = false; }

private:
    bool loading_ = true;
    std::exception_ptr error_;
    QString errorText_;
};

template <typename T>
class AsyncHolder : public AsyncHolderBase {
public:
    using Fetch = std::function<QCoro::Task<T>(EnforcementAdapter&)>;

    AsyncHolder(std::shared_ptr<EnforcementAdapter> adapter, Fetch fetch, QObject* parent = nullptr)
        : AsyncHolderBase(parent), adapter_(std::move(adapter)), fetch_(std::move(fetch)) {}

    const std::optional<T>& value() const { return value_; }

    // Reads the value again through the adapter; never throws, the failure
    // becomes the holder's error.
    QCoro::Task<void> refresh() { return reload(QPointer<AsyncHolderBase>(this), adapter_, fetch_); }

protected:
    std::shared_ptr<EnforcementAdapter> adapter_;

private:
    static QCoro::Task<void> reload(QPointer<AsyncHolderBase> self, std::shared_ptr<EnforcementAdapter> adapter,
                                    Fetch fetch) {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await fetch(*adapter));
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) co_return;
        auto* holder = static_cast<AsyncHolder<T>*>(self.data());
        holder->markLoaded();
        if (error) {
            holder->setError(error);
        } else {
            holder->value_ = std::move(value);
            holder->setError(nullptr);
        }
    }

    Fetch fetch_;
    std::optional<T> value_;
};

class EnforcementStateController : public AsyncHolder<EnforcementState> {
    Q_OBJECT
    Q_PROPERTY(QString status READ statusName NOTIFY changed)

public:
    EnforcementStateController(std::shared_ptr<EnforcementAdapter> adapter, EnforcementEventsHolder& events);
    QString statusName() const;
    // The service's own words; screens show them through their own row models.
    QStringList reasons() const;

private:
    Subscription events_;
};

class CapabilitiesController : public AsyncHolder<Capabilities> {
    Q_OBJECT
    Q_PROPERTY(QString tier READ tierName NOTIFY changed)

public:
    CapabilitiesController(std::shared_ptr<EnforcementAdapter> adapter, EnforcementEventsHolder& events,
                           platform::AppLifecycle& lifecycle);
    QString tierName() const;
    // The service's own words; screens show them through their own row models.
    QStringList limitations() const;

private:
    Subscription events_;
};

class PermissionStatusController : public AsyncHolder<PermissionStatus> {
    Q_OBJECT
    Q_PROPERTY(bool windowsServiceGranted READ windowsServiceGranted NOTIFY changed)

public:
    PermissionStatusController(std::shared_ptr<EnforcementAdapter> adapter, EnforcementEventsHolder& events,
                               platform::AppLifecycle& lifecycle);
    bool windowsServiceGranted() const;
    // Asks for the permission, then reads the status again; a refused request
    // reaches the caller and nothing is re-read.
    QCoro::Task<void> request(EnforcementPermission permission);

private:
    Subscription events_;
};

class UsageConsentController : public AsyncHolder<std::optional<UsageConsent>> {
    Q_OBJECT

public:
    explicit UsageConsentController(std::shared_ptr<EnforcementAdapter> adapter);
    QCoro::Task<void> record(UsageConsentAudience audience);
};

// The channel for remote push notifications; this platform has none.
class PushChannel {
public:
    virtual ~PushChannel() = default;
};
class NoopPushChannel : public PushChannel {};

// Overridden by the start-up composition with the adapter it built.
extern const state::Provider<std::shared_ptr<EnforcementAdapter>> enforcementAdapterProvider;
extern const state::Provider<std::shared_ptr<EnforcementEventsHolder>> enforcementEventsProvider;
extern const state::Provider<std::shared_ptr<EnforcementStateController>> enforcementStateProvider;
extern const state::Provider<std::shared_ptr<CapabilitiesController>> capabilitiesProvider;
extern const state::Provider<std::shared_ptr<PermissionStatusController>> permissionStatusProvider;
extern const state::Provider<std::shared_ptr<UsageConsentController>> usageConsentProvider;
extern const state::Provider<std::shared_ptr<PushChannel>> pushChannelProvider;
extern const state::Provider<bool> pushAvailableProvider;

}  // namespace murvello
