/*
 * Stands in for the storage and the account services behind the settings pages, so tests can
 * script answers and inspect requests. OwnRuleSet joins a real RuleSetController to a repository
 * held in memory; FakeSettingsPort answers from public fields and logs the actions it is asked
 * for. A test fills the fields, hands the port to a page or view model, and calls publish() when a
 * later change must be noticed. Failures are scripted too, as a flag on the repository and as
 * stored exceptions on the port.
 */
#pragma once

// A scripted settings port and an in-memory own rule set for the settings
// pages' tests.

#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/contracts/rule_set_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "features/settings/settings_port.h"
#include "util/completer.h"

namespace murvello::testing {

class MemoryRuleSetRepository : public RuleSetRepository {
public:
    std::optional<RuleSetDocument> stored;
    // Read at every save, so a test can let some saves through and then start refusing.
    bool refuseSave = false;
    std::vector<RuleSetDocument> saves;
    StreamSource<RuleSetDocument> changes;

    QCoro::Task<RuleSetDocument> load() override {
        // With nothing stored the task fails, and the exception reaches whoever awaits it.
        if (!stored) throw std::runtime_error("sem documento");
        co_return RuleSetDocument(*stored);
    }
    // save() does not push into this stream; a change from elsewhere has to be sent by the test.
    Stream<RuleSetDocument> watch() override { return changes.stream(); }
    QCoro::Task<void> save(RuleSetDocument document) override {
        // Refused before anything is recorded, so a failed save leaves both `saves` and `stored`
        // as they were.
        if (refuseSave) throw std::runtime_error("recusado pelo serviço");
        saves.push_back(document);
        stored = document;
        co_return;
    }
};

inline RuleSetDocument ownDocument(Friction friction = {}, RuleSetMode mode = RuleSetMode::personal) {
    RuleSetDocument document;
    document.rulesetId = QStringLiteral("own");
    document.version = 3;
    document.mode = mode;
    document.friction = friction;
    return document;
}

// The own rule set's controller over a memory repository; `loaded` false
// leaves it without a document (the repository has none yet).
struct OwnRuleSet {
    // Shared between the controller and the test, which reads the saves and flips refuseSave
    // through it.
    std::shared_ptr<MemoryRuleSetRepository> repository = std::make_shared<MemoryRuleSetRepository>();
    std::unique_ptr<RuleSetController> controller;

    explicit OwnRuleSet(std::optional<RuleSetDocument> document) {
        // Stored before the controller is built, so that its first load finds the document. The
        // clock below is fixed to make runs repeatable.
        repository->stored = std::move(document);
        controller = std::make_unique<RuleSetController>(
            RuleSetTarget::personal(), repository,
            [] { return QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC); });
        controller->build(repository->watch());
    }
};

class FakeSettingsPort : public SettingsPort {
public:
    // Not owned; the test keeps the controller alive as long as the port is in use.
    QObject* ownRuleSetObject = nullptr;
    bool loading = false;
    bool profileFailed = false;
    int profileRetries = 0;
    std::optional<AccountProfile> profile;
    bool password = true;
    SyncStatus sync;
    AccountExitLock lock = AccountExitLock::liberado;
    std::optional<platform::AppVersion> version;
    bool cloud = false;
    DeviceRole role = DeviceRole::own;
    ThemeMode theme = ThemeMode::system;
    int devices = 0;
    bool update = false;
    std::optional<QString> updateName;
    int balance = 0;

    int signOuts = 0;
    AccountWipeCounts wipeCounts;
    std::vector<QString> deletions;
    // Null means success; otherwise this exception is thrown to the caller.
    std::exception_ptr deleteFailure;
    std::vector<std::pair<QString, QString>> feedback;
    std::exception_ptr feedbackFailure;
    // When set, a suggestion waits here before it is stored or fails.
    std::shared_ptr<platform::Completer<void>> feedbackGate;
    std::vector<DeviceRole> roles;
    std::vector<ThemeMode> themes;

    // For tests that write the fields directly, which emits nothing.
    void publish() { emit changed(); }

    QObject* ownRuleSet() const override { return ownRuleSetObject; }
    bool accountLoading() const override { return loading; }
    std::optional<AccountProfile> account() const override { return profile; }
    bool accountFailed() const override { return profileFailed; }
    void retryAccount() override {
        ++profileRetries;
        profileFailed = false;
        // Stays loading until the test clears it and publishes the outcome.
        loading = true;
        emit changed();
    }
    bool signedIn() const override { return profile.has_value(); }
    bool hasPassword() const override { return password; }
    SyncStatus syncStatus() const override { return sync; }
    AccountExitLock exitLock() const override { return lock; }
    std::optional<platform::AppVersion> appVersion() const override { return version; }
    bool cloudSync() const override { return cloud; }
    DeviceRole deviceRole() const override { return role; }
    ThemeMode themeMode() const override { return theme; }
    int familyDevices() const override { return devices; }
    bool hasUpdate() const override { return update; }
    std::optional<QString> updateVersionName() const override { return updateName; }
    int balanceMinutes() const override { return balance; }

    QCoro::Task<void> setCloudSync(bool enabled) override {
        // The field changes before the signal, so a listener that reads back at once gets the new
        // value.
        cloud = enabled;
        publish();
        co_return;
    }
    QCoro::Task<void> selectRole(DeviceRole next) override {
        roles.push_back(next);
        role = next;
        publish();
        co_return;
    }
    QCoro::Task<void> selectTheme(ThemeMode mode) override {
        themes.push_back(mode);
        theme = mode;
        publish();
        co_return;
    }
    QCoro::Task<AccountWipeCounts> accountWipeCounts() override { co_return wipeCounts; }
    QCoro::Task<void> signOut() override {
        ++signOuts;
        profile.reset();
        publish();
        co_return;
    }
    QCoro::Task<void> deleteAccount(QString proof) override {
        // Logged before the failure is thrown, so refused attempts count in `deletions` as well,
        // and the profile survives them.
        deletions.push_back(proof);
        if (deleteFailure) std::rethrow_exception(deleteFailure);
        profile.reset();
        publish();
        co_return;
    }
    QCoro::Task<void> sendFeedback(QString title, QString body) override {
        // The local copy keeps the completer alive while this task is suspended on it, even if the
        // test replaces the gate.
        if (auto gate = feedbackGate) co_await *gate;
        // Checked after the gate opens; a failed suggestion is therefore never added to
        // `feedback`.
        if (feedbackFailure) std::rethrow_exception(feedbackFailure);
        feedback.emplace_back(title, body);
        co_return;
    }
};

}  // namespace murvello::testing
