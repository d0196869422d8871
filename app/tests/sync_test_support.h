#pragma once

// Shared set-up of the sync suites: an adapter that forwards to the real one
// and records what the sync service asked of it, with a gate that can hold
// an apply in flight; the fixture that starts the real service behind it.

#include "core/store/database.h"
#include "core/sync/sync_service.h"
#include "core/contracts/enforcement_adapter.h"
#include "servers/backend_server.h"
#include "util/completer.h"
#include "service_process_support.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace murvello::sync_test {

using murvello::testing::waitUntil;

// Sends a query for `name` to the service's DNS proxy and waits for the answer.
inline std::optional<QByteArray> resolve(const service_process::RealService& service, const QByteArray& name,
                                         quint16 id) {
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    socket.writeDatagram(service_process::dnsQuery(name, id), QHostAddress::LocalHost, service.dnsPort);
    if (!waitUntil([&] { return socket.hasPendingDatagrams(); })) return std::nullopt;
    QByteArray answer(static_cast<int>(socket.pendingDatagramSize()), '\0');
    socket.readDatagram(answer.data(), answer.size());
    return answer;
}

// A sync service a test is done with stops listening at once, and the test
// waits until the work it started in the background (an event record, an
// apply) has ended: none of it may run on the database or the adapter after
// they go.
inline void windDown(SyncService& sync) {
    sync.quiesce();
    EXPECT_TRUE(waitUntil([&] { return !sync.background().busy(); }))
        << "waited a minute for the sync service's background work to end";
}

// A sync service whose last owner lets it go as the app does on its way
// out: it stops listening at once and is deleted once the work it started in
// the background has ended. `winding` counts the services still winding down;
// a fixture waits for it to reach 0 before its database and adapter go.
inline std::shared_ptr<SyncService> windingSync(SyncServiceSetup setup, std::shared_ptr<int> winding) {
    return std::shared_ptr<SyncService>(new SyncService(std::move(setup)), [winding](SyncService* sync) {
        sync->quiesce();
        ++*winding;
        sync->background().whenIdle([sync, winding] {
            QTimer::singleShot(0, [sync, winding] {
                delete sync;
                --*winding;
            });
        });
    });
}

// The tables and procedures a cloud cycle reads beyond the push, empty: an
// empty change log, no rule sets for this device, no commands.
inline void serveQuietFamily(local_backend::BackendServer& server) {
    using json = nlohmann::json;
    for (const char* table : {"sync_log", "families", "devices", "rule_sets", "tamper_events", "device_commands"})
        server.setTable(QString::fromLatin1(table));
    server.setTable(QStringLiteral("device_rule_assignments"));
    server.setRpc(QStringLiteral("device_rulesets"),
                  [](const json&) { return local_backend::BackendServer::rpcResult(json::array()); });
    server.setRpc(QStringLiteral("device_heartbeat"),
                  [](const json&) { return local_backend::BackendServer::rpcResult(nullptr); });
}

// The family f1 with the user as its one member, its guardian Ana (m1).
inline void serveGuardianMember(local_backend::BackendServer& server, const QString& userId) {
    using json = nlohmann::json;
    server.setTable(QStringLiteral("family_members"), json::array({{{"id", "m1"},
                                                                    {"family_id", "f1"},
                                                                    {"user_id", userId.toStdString()},
                                                                    {"role", "guardian"},
                                                                    {"status", "active"},
                                                                    {"display_name", "Ana"}}}));
}

class RecordingAdapter : public EnforcementAdapter {
public:
    explicit RecordingAdapter(std::shared_ptr<EnforcementAdapter> inner) : inner_(std::move(inner)) {}

    std::vector<RuleSetDocument> applied;  // every document handed to applyRuleSet, in order
    // For each of them, in the same order: empty once the service took it,
    // else the failure it met, as "code: message".
    std::vector<std::optional<QString>> failures;
    std::vector<QString> cloudTokens;      // the device token of every configureCloudSync
    // When set, the next applyRuleSet waits for it before it reaches the service.
    std::shared_ptr<platform::Completer<void>> gate;

    QCoro::Task<void> applyRuleSet(RuleSetDocument document) override {
        applied.push_back(document);
        const std::size_t at = failures.size();
        failures.emplace_back(QStringLiteral("still in flight"));
        if (auto wait = std::exchange(gate, nullptr)) co_await *wait;
        try {
            auto forward = inner_->applyRuleSet(document);
            co_await forward;
        } catch (const EnforcementException& error) {
            failures[at] = error.code() + QStringLiteral(": ") + error.message();
            throw;
        }
        failures[at].reset();
    }
    QCoro::Task<void> configureCloudSync(QString url, QString key, QString token) override {
        cloudTokens.push_back(token);
        return inner_->configureCloudSync(url, key, token);
    }

    QCoro::Task<EnforcementState> state() override { return inner_->state(); }
    QCoro::Task<Capabilities> capabilities() override { return inner_->capabilities(); }
    QCoro::Task<PermissionStatus> permissionStatus() override { return inner_->permissionStatus(); }
    QCoro::Task<void> requestPermission(EnforcementPermission p) override { return inner_->requestPermission(p); }
    QCoro::Task<void> clearRuleSet(UnlockProof proof) override { return inner_->clearRuleSet(proof); }
    QCoro::Task<void> beginUnlock() override { return inner_->beginUnlock(); }
    QCoro::Task<QString> setParentalPin(QString pin, std::optional<UnlockProof> proof) override {
        return inner_->setParentalPin(pin, proof);
    }
    QCoro::Task<QString> parentalPinHash(QString pin) override { return inner_->parentalPinHash(pin); }
    QCoro::Task<bool> verifyParentalPin(QString pin) override { return inner_->verifyParentalPin(pin); }
    QCoro::Task<void> updateBlocklist(QString c, QString p, QString s, QString v) override {
        return inner_->updateBlocklist(c, p, s, v);
    }
    Stream<EnforcementEvent> events() override { return inner_->events(); }
    QCoro::Task<std::vector<InstalledApp>> listInstalledApps() override { return inner_->listInstalledApps(); }
    QCoro::Task<std::optional<DeviceInfo>> deviceInfo() override { return inner_->deviceInfo(); }
    QCoro::Task<std::optional<UsageConsent>> usageConsent() override { return inner_->usageConsent(); }
    QCoro::Task<void> recordUsageConsent(UsageConsentAudience a) override { return inner_->recordUsageConsent(a); }
    QCoro::Task<UsageHistoryResult> usageHistory(UsageSpan span) override { return inner_->usageHistory(span); }
    Stream<LaunchAction> launchActions() override { return inner_->launchActions(); }
    QCoro::Task<std::optional<LaunchAction>> pendingLaunchAction() override { return inner_->pendingLaunchAction(); }
    QCoro::Task<std::optional<AckError>> applyGrant(TimeGrant grant) override { return inner_->applyGrant(grant); }
    QCoro::Task<GuardedDay> localDay() override { return inner_->localDay(); }
    QCoro::Task<RulesetPullOutcome> pullRulesetsNow() override { return inner_->pullRulesetsNow(); }
    QCoro::Task<void> markKidPaired(QString familyId) override { return inner_->markKidPaired(familyId); }
    QCoro::Task<void> addQuotaSlack(std::int64_t minutes) override { return inner_->addQuotaSlack(minutes); }
    QCoro::Task<std::optional<AckError>> grantByPin(QString pin, AppGrantTarget target, std::int64_t minutes) override {
        return inner_->grantByPin(pin, target, minutes);
    }
    QCoro::Task<void> disableDeviceAdmin() override { return inner_->disableDeviceAdmin(); }

private:
    std::shared_ptr<EnforcementAdapter> inner_;
};

// A rule that blocks a host name and its subdomains, as `source` wrote it.
inline Rule blockDomain(const QString& id, const char* pattern, const QString& source = QStringLiteral("guardian")) {
    Rule rule;
    rule.id = id;
    rule.priority = 10;
    rule.target = DomainTarget{QString::fromLatin1(pattern)};
    rule.source = source;
    return rule;
}

// A rule set as the suites store it: dated, and a parental one with its PIN set.
inline RuleSetDocument document(const QString& id, RuleSetMode mode, std::int64_t version, std::vector<Rule> rules) {
    RuleSetDocument d;
    d.rulesetId = id;
    d.mode = mode;
    d.version = version;
    d.rules = std::move(rules);
    d.updatedAt = QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate);
    if (mode == RuleSetMode::parental) d.parentalPin = ParentalPin{std::nullopt, true, std::nullopt};
    return d;
}

// The real murvello-service of this build in a temporary folder (the test is
// skipped when it is not built), reached through a recording adapter, and an
// empty database. `Base` is the suite's own fixture, set up first.
template <class Base>
class ServiceFixture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        ASSERT_NO_FATAL_FAILURE(service.start());
        real = service.makeAdapter();
        adapter = std::make_shared<RecordingAdapter>(real);
        database = AppDatabase::memory();
    }

    // Whether the suite's own set-up is to go on.
    bool started() const { return !this->IsSkipped() && !this->HasFatalFailure(); }

    // A sync service on this fixture's database and adapter.
    SyncServiceSetup setupOnService() const {
        SyncServiceSetup setup;
        setup.database = database.get();
        setup.adapter = adapter;
        return setup;
    }

    QTemporaryDir dir;
    service_process::RealService service{dir.path()};
    std::shared_ptr<WindowsEnforcementAdapter> real;
    std::shared_ptr<RecordingAdapter> adapter;
    std::unique_ptr<AppDatabase> database;
};

}  // namespace murvello::sync_test
