/*
 * Lets block-list tests run a real service against a fake HTTP catalog and a fake enforcement
 * layer. A test publishes entries, and the catalog turns them into list and delta routes plus a
 * manifest built afresh for each request. The service reads its manifest address, storage
 * directory and timers from the settings made here, and what it hands to enforcement ends up in
 * the adapter's delivery log, file bytes included. The catalog and the settings keep references to
 * the server and the temporary directory, so both must outlive them.
 */
#pragma once

// Test doubles for the block-list service: a loopback catalog (manifest, full
// lists, deltas) on the shared HTTP test server, and an enforcement adapter
// that records update_blocklist and can refuse it; the fixture that holds a
// service over both.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/blocklists/blocklist_service.h"
#include "core/store/database.h"
#include "db_test_support.h"
#include "core/contracts/enforcement_adapter.h"
#include "enforcement_test_support.h"
#include "util/completer.h"
#include "servers/http/http_server.h"

namespace murvello::blocklist_test {

// Lowercase hex, 64 characters, the form in which the manifest carries its digests.
inline QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened yields the marker "<missing>", so a test can tell it from an empty
// file, which yields no bytes.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Canonical list bytes of `count` names "<prefix><n>.example", sorted.
inline QByteArray makeList(int count, const char* prefix = "d") {
    QList<QByteArray> names;
    for (int i = 0; i < count; ++i) names << QByteArray(prefix) + QByteArray::number(i) + ".example";
    // The order is bytewise, not numeric: with 11 names, "d10.example" lands between "d1.example"
    // and "d2.example", since '.' sorts before '0'.
    std::sort(names.begin(), names.end());
    QByteArray out;
    // Every name ends in a newline, the last one too, so counting newlines gives the number of
    // entries; publish relies on this.
    for (const QByteArray& n : names) out += n + '\n';
    return out;
}

// The catalog bucket: /catalog/manifest.json, /catalog/<name>-<version>.txt and
// /catalog/<name>-<from>-<to>.delta, built from what the test publishes.
class Catalog {
public:
    struct Entry {
        QString name;
        QString version;
        QByteArray list;
        // Zero means "count the lines of the list". Any other value is published as it stands, so
        // a test can announce a count that differs from the list.
        std::int64_t entryCount = 0;
        std::optional<QString> sha256;   // published digest; the list's own when unset
        // Setting this is what offers a delta: the manifest then gains delta_from and delta_url,
        // and the delta gets a route. While it is unset, the delta bytes are ignored.
        std::optional<QString> deltaFrom;
        QByteArray delta;
    };

    // The handler keeps a pointer to this object and reads the entries at request time, so a later
    // publish shows up in the next manifest fetch. The catalog must stay alive and in place for as
    // long as the server can answer.
    explicit Catalog(local_backend::HttpServer& server) : server_(server) {
        server_.route("GET", "/catalog/manifest.json", [this](const local_backend::HttpRequest&) {
            // A raw manifest replaces the generated one whole, which lets a test serve malformed
            // or odd JSON while the list and delta routes stay as they were.
            if (rawManifest_) return local_backend::HttpResponse::json(200, *rawManifest_);
            nlohmann::json categories = nlohmann::json::array();
            for (const auto& [name, e] : entries_) {
                nlohmann::json j{{"name", e.name.toStdString()},
                                 {"version", e.version.toStdString()},
                                 {"url", listPath(e).mid(9).toStdString()},   // relative to the manifest
                                 {"sha256", e.sha256.value_or(sha256Of(e.list)).toStdString()},
                                 {"entry_count", e.entryCount}};
                if (e.deltaFrom) {
                    j["delta_from"] = e.deltaFrom->toStdString();
                    j["delta_url"] = deltaPath(e).toStdString();   // absolute path on the host
                }
                categories.push_back(j);
            }
            return local_backend::HttpResponse::json(
                200, QByteArray::fromStdString(nlohmann::json{{"categories", categories}}.dump()));
        });
    }

    QUrl base() const { return server_.url(QStringLiteral("/catalog")); }
    QUrl manifest() const { return server_.url(QStringLiteral("/catalog/manifest.json")); }

    void publish(Entry e) {
        // An empty list has no newlines, so its count stays 0.
        if (e.entryCount == 0) e.entryCount = e.list.count('\n');
        // The handlers own copies of the bytes, so they do not depend on the entry, which is moved
        // into the map at the end.
        const QByteArray list = e.list;
        const QByteArray delta = e.delta;
        server_.route("GET", listPath(e), [list](const local_backend::HttpRequest&) { return local_backend::HttpResponse::text(200, list); });
        if (e.deltaFrom)
            server_.route("GET", deltaPath(e),
                          [delta](const local_backend::HttpRequest&) { return local_backend::HttpResponse::text(200, delta); });
        // Entries are keyed by name: publishing "ads" version 2 after version 1 leaves only
        // version 2 in the manifest.
        entries_[e.name] = std::move(e);
    }
    void publish(const QString& name, const QString& version, const QByteArray& list) {
        publish(Entry{name, version, list, 0, std::nullopt, std::nullopt, QByteArray()});
    }
    // Passing nullopt brings back the manifest generated from the entries.
    void setRawManifest(std::optional<QByteArray> raw) { rawManifest_ = std::move(raw); }

    static QString listPath(const Entry& e) { return QStringLiteral("/catalog/%1-%2.txt").arg(e.name, e.version); }
    // For name "ads", deltaFrom "1" and version "2" the path is /catalog/ads-1-2.delta.
    static QString deltaPath(const Entry& e) {
        return QStringLiteral("/catalog/%1-%2-%3.delta").arg(e.name, e.deltaFrom.value_or(QString()), e.version);
    }
    // Takes the full server path, such as the result of listPath, and counts the GET requests the
    // server has recorded for it.
    int fetches(const QString& path) const { return int(server_.requests("GET", path).size()); }

private:
    local_backend::HttpServer& server_;
    std::map<QString, Entry> entries_;
    std::optional<QByteArray> rawManifest_;
};

// Records every update_blocklist with the file's bytes at that moment.
class RecordingAdapter : public EnforcementAdapter {
public:
    struct Delivery {
        QString category;
        QString path;
        QString sha256;
        QString version;
        QByteArray bytes;
    };
    std::vector<Delivery> deliveries;
    // While set, every delivery throws a copy of this and is not recorded; reset it to let
    // deliveries through again.
    std::optional<EnforcementException> refuse;
    // Handed out unchanged by state(), unset included.
    std::optional<QStringList> categoriesInUse;
    // When set, each delivery waits for it: holds a pass in flight.
    std::shared_ptr<platform::Completer<void>> gate;

    QCoro::Task<EnforcementState> state() override {
        EnforcementState s;
        s.categoriesInUse = categoriesInUse;
        co_return s;
    }
    QCoro::Task<void> updateBlocklist(QString category, QString path, QString sha256, QString version) override {
        // The local copy keeps the completer alive during the wait, even if the test clears or
        // replaces the gate meanwhile. The refusal is checked only afterwards, so a test can hold
        // a delivery, set refuse, then open the gate and see it fail.
        if (auto g = gate) co_await *g;
        if (refuse) throw *refuse;
        // The bytes are read now because the file at this path may be replaced or removed later.
        deliveries.push_back({category, path, sha256, version, readFile(path)});
        co_return;
    }
    // In delivery order, with a category repeated once per recorded delivery.
    QStringList deliveredCategories() const {
        QStringList out;
        for (const auto& d : deliveries) out << d.category;
        return out;
    }

    // Not used by the block lists.
    QCoro::Task<Capabilities> capabilities() override { co_return Capabilities{}; }
    // These stubs finish without waiting, return empty or default values and leave no trace in the
    // deliveries.
    QCoro::Task<PermissionStatus> permissionStatus() override { co_return PermissionStatus{}; }
    QCoro::Task<void> requestPermission(EnforcementPermission) override { co_return; }
    QCoro::Task<void> applyRuleSet(RuleSetDocument) override { co_return; }
    QCoro::Task<void> clearRuleSet(UnlockProof) override { co_return; }
    QCoro::Task<void> beginUnlock() override { co_return; }
    QCoro::Task<QString> setParentalPin(QString, std::optional<UnlockProof>) override { co_return QString(); }
    QCoro::Task<QString> parentalPinHash(QString) override { co_return QString(); }
    QCoro::Task<bool> verifyParentalPin(QString) override { co_return false; }
    QCoro::Task<void> configureCloudSync(QString, QString, QString) override { co_return; }
    Stream<EnforcementEvent> events() override { return {}; }
    QCoro::Task<std::vector<InstalledApp>> listInstalledApps() override { co_return std::vector<InstalledApp>{}; }
    QCoro::Task<std::optional<DeviceInfo>> deviceInfo() override { co_return std::nullopt; }
    QCoro::Task<std::optional<UsageConsent>> usageConsent() override { co_return std::nullopt; }
    QCoro::Task<void> recordUsageConsent(UsageConsentAudience) override { co_return; }
    QCoro::Task<UsageHistoryResult> usageHistory(UsageSpan) override { co_return UsageHistoryResult{}; }
    Stream<LaunchAction> launchActions() override { return {}; }
    QCoro::Task<std::optional<LaunchAction>> pendingLaunchAction() override { co_return std::nullopt; }
    QCoro::Task<std::optional<AckError>> applyGrant(TimeGrant) override { co_return std::nullopt; }
    QCoro::Task<GuardedDay> localDay() override { co_return GuardedDay{}; }
    QCoro::Task<RulesetPullOutcome> pullRulesetsNow() override { co_return RulesetPullOutcome::unchanged; }
    QCoro::Task<void> markKidPaired(QString) override { co_return; }
    QCoro::Task<void> addQuotaSlack(std::int64_t) override { co_return; }
    QCoro::Task<std::optional<AckError>> grantByPin(QString, AppGrantTarget, std::int64_t) override {
        co_return std::nullopt;
    }
    QCoro::Task<void> disableDeviceAdmin() override { co_return; }
};

// A rule set whose rules block these categories, in order.
inline RuleSetDocument usingCategories(const QStringList& categories, std::int64_t version = 1) {
    // Categories "a" and "b" give rules r1 and r2, appended to the document's rules; a repeated
    // category gets a rule of its own each time.
    RuleSetDocument doc = testing::makeDocument(QStringLiteral("rs"), version);
    int i = 0;
    for (const QString& c : categories) {
        Rule rule = testing::makeRule(QStringLiteral("r%1").arg(++i), QStringLiteral("x.example"));
        // Replaces the target that makeRule set from "x.example", so the rule refers only to the
        // category.
        rule.target = CategoryTarget{c};
        doc.rules.push_back(rule);
    }
    return doc;
}

// The service's settings over the catalog at `manifest`, its files kept under
// `dir`/support and its waits on `timers`.
inline BlocklistServiceSettings serviceSettings(const QUrl& manifest, const QTemporaryDir& dir,
                                                std::shared_ptr<platform::TimerSource> timers) {
    BlocklistServiceSettings settings;
    settings.manifestAddress = manifest;
    // Captures the directory by reference and works out the path on each call, so the
    // QTemporaryDir must outlive the settings and any service holding them.
    settings.storageDirectory = [&dir] { return dir.filePath(QStringLiteral("support")); };
    settings.timers = std::move(timers);
    return settings;
}

// A block-list service's surroundings: a loopback catalog, an in-memory
// database, a recording adapter and hand-stepped timers.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // If the server cannot listen, this fatal failure ends SetUp before the database exists,
        // and the test body does not run.
        ASSERT_TRUE(server.listen());
        db = AppDatabase::memory();
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes last, and the
    // server outlives the catalog whose handler it holds.
    QTemporaryDir dir;
    local_backend::HttpServer server;
    Catalog catalog{server};
    std::unique_ptr<AppDatabase> db;
    RecordingAdapter adapter;
    std::shared_ptr<enforcement_test::ManualTimerSource> timers = std::make_shared<enforcement_test::ManualTimerSource>();
    // Left null by SetUp: each test creates it once its catalog and adapter are prepared. Being
    // declared last, it is destroyed first, while everything it uses still exists.
    std::unique_ptr<BlocklistService> service;
};

}  // namespace murvello::blocklist_test
