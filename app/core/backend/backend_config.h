#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace murvello::backend {

// Where the hosted backend is and the publishable key that every request
// carries. Both come from the build (CMake cache variables MURVELLO_BACKEND_URL
// and MURVELLO_BACKEND_KEY, empty by default) unless the environment variables
// of the same names are set, which tests and people running their own backend
// use. Empty address: no backend, the app runs in local mode.
struct BackendConfig {
    QUrl url;
    QString publishableKey;
    // A request without a complete answer after this long fails with TimeoutError.
    std::chrono::milliseconds requestTimeout{30000};
    // Realtime: heartbeat period, join time-out, and the reconnect delays
    // (the last one repeats).
    std::chrono::milliseconds realtimeHeartbeat{25000};
    std::chrono::milliseconds realtimeJoinTimeout{10000};
    std::chrono::milliseconds realtimeReconnectFirst{1000};
    std::chrono::milliseconds realtimeReconnectMax{10000};

    bool isEmpty() const { return url.isEmpty(); }

    // The build's values with the environment's overrides.
    static BackendConfig fromBuild();

    // Why this configuration cannot be used, or nothing when it can: an empty
    // or malformed address, a scheme other than https (plain http is accepted
    // for loopback hosts only), or a missing key.
    std::optional<QString> problem() const;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString& host);

}  // namespace murvello::backend
