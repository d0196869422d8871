#pragma once

// Shared pieces of the kid service tests: an in-memory database with a secret
// store, the kid procedures on the backend test server, and a clock the test
// moves by hand. The scripted adapter is in kid_fake_adapter.h, apart: the
// adapter's models and the time-request contracts cannot share a file.

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/backend/backend_config.h"
#include "core/kid/kid_cloud_gateway.h"
#include "core/kid/kid_link.h"
#include "core/kid/kid_profile_store.h"
#include "core/state/clock.h"
#include "core/store/database.h"
#include "platform/secret_store.h"
#include "servers/backend_server.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::kid_test {

using murvello::testing::await;
using murvello::testing::waitUntil;
using murvello::testing::kPatience;
using nlohmann::json;
using local_backend::BackendServer;
using local_backend::HttpResponse;

inline QDateTime utc(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// A clock that stays where the test puts it.
struct ManualClock {
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(utc(2026, 3, 2));
    Clock clock() const {
        auto held = now;
        return [held] { return *held; };
    }
    void advanceSeconds(qint64 seconds) { *now = now->addSecs(seconds); }
};

inline void putSetting(AppDatabase& db, const char* key, const QString& value) {
    await(db.putSetting(QString::fromLatin1(key), value));
}
inline std::optional<QString> setting(AppDatabase& db, const char* key) {
    return await(db.setting(QString::fromLatin1(key)));
}

// Writes a complete pairing straight into the settings.
inline void seedPairing(AppDatabase& db, bool nativeLinked = false) {
    putSetting(db, kid_keys::deviceId, QStringLiteral("dev-1"));
    putSetting(db, kid_keys::memberId, QStringLiteral("mem-1"));
    putSetting(db, kid_keys::familyId, QStringLiteral("fam-1"));
    putSetting(db, kid_keys::pairedAt, QStringLiteral("2026-03-01T10:00:00.000Z"));
    if (nativeLinked) putSetting(db, kid_keys::nativeLinked, QStringLiteral("true"));
}

// True once nothing but the caller holds `held`: the work in flight that keeps
// it (such as the settlement a screen's last ledger change starts) has run to
// its end, and cannot resume on a database the fixture is about to free.
template <class T>
::testing::AssertionResult drained(const std::shared_ptr<T>& held) {
    return waitUntil([&] { return held.use_count() == 1; }, "the work in flight to let go of what it holds");
}

// A database, a secret store and a loaded profile store.
struct KidFixture {
    std::unique_ptr<AppDatabase> db = AppDatabase::memory();
    std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<KidProfileStore> store;

    void loadStore() { store = await(KidProfileStore::load(*db, secrets)); }
};

// The backend test server with the gateway pointed at it.
struct KidBackend {
    BackendServer server;
    std::shared_ptr<SupabaseKidCloudGateway> gateway;

    bool start() {
        if (!server.start()) return false;
        backend::BackendConfig config;
        config.url = server.url();
        config.publishableKey = server.key();
        config.requestTimeout = kPatience;   // a loopback answer comes well within it, however busy the machine
        gateway = std::make_shared<SupabaseKidCloudGateway>(config);
        return true;
    }
    void answer(const QString& procedure, const json& value) {
        server.setRpc(procedure, [value](const json&) { return BackendServer::rpcResult(value); });
    }
    void refuse(const QString& procedure, const QString& code, int status = 400) {
        server.setRpc(procedure, [code, status](const json&) {
            return BackendServer::restError(status, code, QStringLiteral("recusado"));
        });
    }
    QList<json> calls(const QString& procedure) const { return server.rpcCalls(procedure); }
};

}  // namespace murvello::kid_test
