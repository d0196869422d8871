#pragma once

// Shared pieces of the kid service tests: an in-memory database with a secret
// store, a scripted enforcement adapter, the kid procedures on the backend
// test server, and a clock the test moves by hand.

#include <QCoreApplication>
#include <QDateTime>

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
#include "enforcement/enforcement_adapter.h"
#include "platform/secret_store.h"
#include "servers/backend_test_server.h"
#include "task_wait.h"

namespace murvello::kid_test {

using murvello::testing::await;
using nlohmann::json;
using test::BackendTestServer;
using test::HttpResponse;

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

// Every operation the kid services use, scripted; the rest refuse as the
// Windows adapter does.
class FakeKidAdapter : public EnforcementAdapter {
public:
    struct CloudConfig {
        QString url;
        QString key;
        QString token;
    };
    std::vector<CloudConfig> cloudConfigs;
    std::optional<QString> cloudConfigError;  // code of the refusal
    std::optional<QString> markPairedError = QStringLiteral("unsupported");
    std::optional<QString> slackError = QStringLiteral("unsupported");
    std::vector<std::int64_t> slackCalls;
    std::vector<RuleSetDocument> applied;
    std::optional<QString> applyError;
    std::optional<QString> pin;  // the PIN clearRuleSet takes
    int clearCalls = 0;
    int deviceInfoCalls = 0;

    static EnforcementException unsupported() {
        return EnforcementException(QStringLiteral("unsupported"), QStringLiteral("não suportado"));
    }

    QCoro::Task<EnforcementState> state() override { co_return EnforcementState{}; }
    QCoro::Task<Capabilities> capabilities() override { co_return Capabilities{}; }
    QCoro::Task<PermissionStatus> permissionStatus() override { co_return PermissionStatus{}; }
    QCoro::Task<void> requestPermission(EnforcementPermission) override { co_return; }
    QCoro::Task<void> applyRuleSet(RuleSetDocument document) override {
        if (applyError) throw EnforcementException(*applyError, QStringLiteral("recusado"));
        applied.push_back(document);
        co_return;
    }
    QCoro::Task<void> clearRuleSet(UnlockProof proof) override {
        ++clearCalls;
        const auto* given = std::get_if<PinProof>(&proof);
        if (!given || !pin || given->pin != *pin)
            throw EnforcementException(QStringLiteral("proof_invalid"), QStringLiteral("PIN incorreto"));
        co_return;
    }
    QCoro::Task<void> beginUnlock() override { throw unsupported(); }
    QCoro::Task<QString> setParentalPin(QString, std::optional<UnlockProof>) override { throw unsupported(); }
    QCoro::Task<QString> parentalPinHash(QString) override { throw unsupported(); }
    QCoro::Task<bool> verifyParentalPin(QString) override { throw unsupported(); }
    QCoro::Task<void> updateBlocklist(QString, QString, QString, QString) override { throw unsupported(); }
    QCoro::Task<void> configureCloudSync(QString url, QString key, QString token) override {
        cloudConfigs.push_back({url, key, token});
        if (cloudConfigError) throw EnforcementException(*cloudConfigError, QStringLiteral("recusado"));
        co_return;
    }
    Stream<EnforcementEvent> events() override { return {}; }
    QCoro::Task<std::vector<InstalledApp>> listInstalledApps() override { co_return std::vector<InstalledApp>{}; }
    QCoro::Task<std::optional<DeviceInfo>> deviceInfo() override {
        ++deviceInfoCalls;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<UsageConsent>> usageConsent() override { co_return std::nullopt; }
    QCoro::Task<void> recordUsageConsent(UsageConsentAudience) override { co_return; }
    QCoro::Task<UsageHistoryResult> usageHistory(UsageSpan) override { co_return UsageHistoryUnavailable{}; }
    Stream<LaunchAction> launchActions() override { return {}; }
    QCoro::Task<std::optional<LaunchAction>> pendingLaunchAction() override { co_return std::nullopt; }
    QCoro::Task<std::optional<AckError>> applyGrant(TimeGrant) override { throw unsupported(); }
    QCoro::Task<GuardedDay> localDay() override { throw unsupported(); }
    QCoro::Task<RulesetPullOutcome> pullRulesetsNow() override { throw unsupported(); }
    QCoro::Task<void> markKidPaired(QString) override {
        if (markPairedError) throw EnforcementException(*markPairedError, QStringLiteral("não"));
        co_return;
    }
    QCoro::Task<void> addQuotaSlack(std::int64_t minutes) override {
        slackCalls.push_back(minutes);
        if (slackError) throw EnforcementException(*slackError, QStringLiteral("não"));
        co_return;
    }
    QCoro::Task<std::optional<AckError>> grantByPin(QString, AppGrantTarget, std::int64_t) override {
        throw unsupported();
    }
    QCoro::Task<void> disableDeviceAdmin() override { throw unsupported(); }
};

// A database, a secret store and a loaded profile store.
struct KidFixture {
    std::unique_ptr<AppDatabase> db = AppDatabase::memory();
    std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<KidProfileStore> store;

    void loadStore() { store = await(KidProfileStore::load(*db, secrets)); }
};

// The backend test server with the gateway pointed at it.
struct KidBackend {
    BackendTestServer server;
    std::shared_ptr<SupabaseKidCloudGateway> gateway;

    bool start() {
        if (!server.start()) return false;
        backend::BackendConfig config;
        config.url = server.url();
        config.publishableKey = server.key();
        config.requestTimeout = std::chrono::milliseconds(10000);
        gateway = std::make_shared<SupabaseKidCloudGateway>(config);
        return true;
    }
    void answer(const QString& procedure, const json& value) {
        server.setRpc(procedure, [value](const json&) { return BackendTestServer::rpcResult(value); });
    }
    void refuse(const QString& procedure, const QString& code, int status = 400) {
        server.setRpc(procedure, [code, status](const json&) {
            return BackendTestServer::restError(status, code, QStringLiteral("recusado"));
        });
    }
    QList<json> calls(const QString& procedure) const { return server.rpcCalls(procedure); }
};

}  // namespace murvello::kid_test
