#pragma once

// The focus session on screen: a one-second countdown of the running session,
// adopted from the database after a restart, credited through the
// gamification service when it reaches its end.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/gamification/gamification_service.h"
#include "util/completer.h"
#include "core/store/database.h"

namespace murvello {

struct FocusSessionState {
    enum class Kind { idle, running, finished };
    Kind kind = Kind::idle;
    QString sessionId;                        // running
    std::int64_t minutes = 0;                 // running: planned minutes
    std::chrono::milliseconds remaining{0};   // running, at the last tick
    std::int64_t rewardMinutes = 0;           // finished: the nominal reward

    bool operator==(const FocusSessionState&) const = default;
};

class FocusSessionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    Q_PROPERTY(int minutes READ minutes NOTIFY stateChanged)
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY stateChanged)
    Q_PROPERTY(int rewardMinutes READ rewardMinutes NOTIFY stateChanged)

public:
    // Starts adopting a session left running by an earlier run of the app.
    FocusSessionController(AppDatabase& database, std::shared_ptr<GamificationService> service,
                           GamificationEnvironment environment = {}, QObject* parent = nullptr);

    const FocusSessionState& state() const { return state_; }
    QString stateName() const;
    int minutes() const { return static_cast<int>(state_.minutes); }
    int remainingSeconds() const;
    int rewardMinutes() const { return static_cast<int>(state_.rewardMinutes); }

    // A refused start (unknown length, a session already running, a parental or
    // missing applied document, a child's device) does nothing; only a
    // database error reaches the caller.
    QCoro::Task<void> start(std::int64_t plannedMinutes);
    // Closes the running session as abandoned; nothing when none runs.
    QCoro::Task<void> abandon();
    // Completes once the adoption at construction has ended.
    QCoro::Task<void> adopted();

    Q_INVOKABLE void startSession(int plannedMinutes);
    Q_INVOKABLE void abandonSession();

signals:
    void stateChanged();

private:
    QCoro::Task<void> adopt();
    void enterRunning(QDateTime end, QString id, std::int64_t minutes);
    void tick();
    void finish(QString id, std::int64_t minutes);
    void publish(FocusSessionState state);
    void stopTicker();

    AppDatabase& database_;
    std::shared_ptr<GamificationService> service_;
    GamificationEnvironment env_;
    FocusSessionState state_;
    std::shared_ptr<void> ticker_;
    std::optional<QDateTime> plannedEnd_;
    QString sessionId_;
    std::int64_t plannedMinutes_ = 0;
    std::shared_ptr<platform::Completer<void>> adoption_;
};

}  // namespace murvello
