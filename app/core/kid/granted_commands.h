#pragma once

// The "grant_time" commands this computer has carried out and whose
// acknowledgement the backend has not yet accepted. A grant's rule leaves the
// rule set once its minutes are over, so the rule cannot tell a command that
// comes again (its acknowledgement lost) from a new one: this record can, and
// pulls never touch it. An entry goes when the acknowledgement is accepted, or
// once a command could no longer be pending (a day after it was carried out).

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

namespace murvello {

class AppDatabase;

class GrantedCommands {
public:
    // The local setting that holds the record: a JSON object from command id
    // to the instant (UTC) it was carried out.
    static constexpr const char* settingKey = "device.granted_commands";
    // How long a command stays pending at the backend.
    static constexpr qint64 pendingLifetimeSecs = 24 * 3600;

    explicit GrantedCommands(AppDatabase& database) : database_(database) {}

    QCoro::Task<bool> contains(QString commandId, QDateTime now);
    QCoro::Task<void> record(QString commandId, QDateTime now);
    QCoro::Task<void> forget(QString commandId, QDateTime now);

private:
    AppDatabase& database_;
};

}  // namespace murvello
