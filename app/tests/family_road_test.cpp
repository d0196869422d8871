#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <variant>

#include <sys/prctl.h>

#include "backend_test_support.h"
#include "entry/app_services.h"
#include "core/auth/auth_failure.h"
#include "core/auth/auth_service.h"
#include "core/contracts/supervision_repository.h"
#include "core/kid/kid_pairing_service.h"
#include "core/kid/kid_profile_store.h"
#include "core/kid/kid_time_requests.h"
#include "core/kid/token_sync_service.h"
#include "core/remote/cached_family_repository.h"
#include "core/remote/supervision_repository_impl.h"
#include "core/repositories/rule_set_controller.h"
#include "core/contracts/rule_set_repository.h"
#include "core/store/database.h"
#include "core/store/settings_store.h"
#include "core/sync/sync_service.h"
#include "entry_test_support.h"
#include "features/guardian/guardian_holders.h"
#include "features/guardian_blocking/guardian_blocking_logic.h"
#include "service_process_support.h"
#include "sync_test_support.h"
#include "wait_until.h"

// The family road over loopback, as two people would walk it from the run
// command: the local backend program, a guardian's computer and a child's
// computer, each with its own composed app and its own murvello-service.
namespace murvello::testing::family_road_test {
namespace {

using service_process::rcodeOf;

const QString kKey = QStringLiteral("road-key");
const QString kGuardianEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("segredo-da-ana");
const QString kGuardianPin = QStringLiteral("246810");

QString localBackendProgram() {
    // The app's test program and the local backend land in the same bin folder.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/murvello-local-backend");
}

// The local backend program on a free loopback port; its console lines are
// read as they come, so a wait on the event loop sees them.
class LocalBackend {
public:
    explicit LocalBackend(const QString& dataFile) {
        process_.setProgram(localBackendProgram());
        process_.setArguments({QStringLiteral("--data"), dataFile, QStringLiteral("--port"), QStringLiteral("0"),
                               QStringLiteral("--key"), kKey});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                         [this] { output_ += QString::fromUtf8(process_.readAllStandardOutput()); });
        process_.start();
    }
    ~LocalBackend() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(2000);
    }

    // The first capture of the first console line that matches, once printed.
    QString waitFor(const QRegularExpression& pattern) {
        QString found;
        eventually([&] {
            const auto match = pattern.match(output_);
            if (match.hasMatch()) found = match.captured(1);
            return match.hasMatch() || process_.state() == QProcess::NotRunning;
        });
        if (found.isEmpty()) ADD_FAILURE() << "no console line matched; output: " << output_.toStdString();
        return found;
    }

    QString url() { return waitFor(QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"))); }

    // The latest confirmation code printed for `email`.
    QString confirmationCode(const QString& email) {
        const QRegularExpression line(QStringLiteral("Confirmation e-mail for %1: code (\\d{6})")
                                          .arg(QRegularExpression::escape(email)));
        return waitFor(line);
    }

private:
    QProcess process_;
    QString output_;
};

// One computer: its own folder, its own murvello-service, and the app's
// services composed in cloud mode against the local backend.
struct Computer {
    QTemporaryDir dir;
    service_process::RealService service{dir.path()};
    std::shared_ptr<AppServices> services;

    void compose(const QString& url) {
        backend::BackendConfig config;
        config.url = QUrl(url);
        config.publishableKey = kKey;
        config.requestTimeout = kPatience;
        config.realtimeReconnectFirst = std::chrono::milliseconds(50);
        config.realtimeReconnectMax = std::chrono::milliseconds(200);
        auto client = std::make_shared<backend::BackendClient>(config, std::make_shared<platform::MemorySecretStore>());

        AppServicesEnvironment environment = sandbox(dir, QString());
        environment.createEnforcement = [adapter = std::shared_ptr<EnforcementAdapter>(service.makeAdapter())] {
            return adapter;
        };
        environment.bootstrapBackend = [client]() -> QCoro::Task<backend::BackendRuntime> {
            co_return backend::BackendRuntime::cloud(client);
        };
        environment.syncPollInterval = std::chrono::milliseconds(200);
        services = await(AppServices::bootstrap(AppDatabase::memory(), environment));
    }

    ~Computer() {
        if (services) {
            auto sync = services->sync;
            auto tokenSync = services->tokenSync;
            sync_test::windDown(*sync);
            services.reset();
            // What the composition left running ends before its service goes.
            EXPECT_TRUE(waitUntil([&] { return sync.use_count() == 1 && !tokenSync->running(); }));
        }
        service.stop();
    }
};

// Whether a service's DNS proxy answers `name` with the block answer.
bool blocked(const service_process::RealService& service, const char* name, quint16 id) {
    return rcodeOf(sync_test::resolve(service, name, id), id) == 3;
}

// The app's log lines while it lives, besides their usual output.
class LogCapture {
public:
    explicit LogCapture(std::function<void(const QString&)> seen) {
        seen_ = std::move(seen);
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        seen_ = nullptr;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (seen_) seen_(message);
        if (previous_) previous_(type, context, message);
    }
    static inline std::function<void(const QString&)> seen_;
    static inline QtMessageHandler previous_ = nullptr;
};

// What the guardian's screens list for a member, by display name.
std::optional<FamilyMemberView> memberNamed(const guardian::FamilyMembersHolder& members, const QString& name) {
    if (!members.value()) return std::nullopt;
    for (const auto& member : *members.value())
        if (member.displayName == name) return member;
    return std::nullopt;
}

class FamilyRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        if (!QFileInfo(localBackendProgram()).isExecutable()) GTEST_SKIP() << "murvello-local-backend is not built";
        backend = std::make_unique<LocalBackend>(folder.filePath(QStringLiteral("backend.sqlite")));
        url = backend->url();
        ASSERT_FALSE(url.isEmpty());
        ASSERT_NO_FATAL_FAILURE(guardian.service.start());
        ASSERT_NO_FATAL_FAILURE(child.service.start());
        guardian.compose(url);
        child.compose(url);
    }

    QTemporaryDir folder;
    std::unique_ptr<LocalBackend> backend;
    QString url;
    // The computers go before the backend they talk to.
    Computer guardian;
    Computer child;
};

TEST_F(FamilyRoad, AGuardiansSiteRuleAGrantAndATamperReportCrossTheFamily) {
    AppServices& ana = *guardian.services;
    AppServices& bia = *child.services;
    ASSERT_TRUE(ana.backend->isCloud());
    await(ana.settings->setDeviceRole(DeviceRole::resp));
    await(bia.settings->setDeviceRole(DeviceRole::kid));

    // Sign-up: the address is confirmed first, with the code from the
    // backend's console; confirming it signs in.
    const auto unconfirmed = failureAs<AuthFailure>(ana.auth->signUp(kGuardianEmail, kPassword));
    ASSERT_EQ(unconfirmed.code(), QStringLiteral("confirmation_required"));
    const QString code = backend->confirmationCode(kGuardianEmail);
    ASSERT_EQ(code.size(), 6);
    await(ana.auth->confirmSignUpCode(kGuardianEmail, code));
    ASSERT_TRUE(ana.auth->isSignedIn());
    const QString anaId = ana.auth->currentUser()->id;

    // The family and an invitation for the child.
    await(ana.family->createFamily(QStringLiteral("Família Lima")));
    const FamilyInvite invite = await(ana.family->createInvite(QStringLiteral("Bia"), std::nullopt));
    ASSERT_EQ(KidPairingService::normalizeCode(invite.code).size(), 6) << invite.code.toStdString();

    // The child's computer pairs with the code; its service is told where to report.
    const KidPairingResult paired = await(bia.kidPairing->pair(invite.code.toLower()));
    ASSERT_TRUE(std::holds_alternative<KidPaired>(paired))
        << "pairing failed: " << int(std::get<KidPairingFailed>(paired).error);
    EXPECT_EQ(std::get<KidPaired>(paired).nativeError, std::nullopt);
    ASSERT_EQ(bia.kidProfile->link().status, KidLinkStatus::paired);
    const QString deviceId = bia.kidProfile->link().profile->deviceId;

    // The guardian's family screen lists the child with the paired computer.
    guardian::FamilyMembersHolder members(ana.family->watchMembers());
    ASSERT_TRUE(eventually([&] {
        const auto bia = memberNamed(members, QStringLiteral("Bia"));
        return bia && !bia->devices.isEmpty() && bia->devices.front().id == deviceId;
    })) << "the child's computer never reached the guardian's family";
    // Its service checks in as soon as it knows where to report, before the set exists.
    ASSERT_TRUE(eventually([&] {
        const auto bia = memberNamed(members, QStringLiteral("Bia"));
        return bia && !bia->devices.isEmpty() && bia->devices.front().lastHeartbeatAt.has_value();
    })) << "the child's computer never checked in";

    // A parental set for that computer, as the device screen makes it, with a
    // site and a game blocked as the parental rules screen adds them.
    const QString pinHash = await(ana.enforcement->parentalPinHash(kGuardianPin));
    const QString ruleSetId =
        await(ana.family->createParentalRuleSet(pinHash, deviceId, QStringLiteral("Regras da Bia"), anaId));
    const RuleSetTarget target = RuleSetTarget::authored(ruleSetId, RulePlatform::windows);
    auto repository = ana.ruleSets->forTarget(target);
    RuleSetController rules(target, repository, [] { return QDateTime::currentDateTimeUtc(); });
    rules.build(repository->watch());
    ASSERT_TRUE(await(rules.addDomainWithSubdomains(QStringLiteral("jogos.example"))));
    ASSERT_TRUE(await(rules.addDomainWithSubdomains(QStringLiteral("videos.example"))));
    await(rules.setAppBlocked(true, QStringLiteral("jogo.exe"), QStringLiteral("Jogo"), RulePlatform::windows));
    ASSERT_TRUE(eventually([&] {
        const auto status = ana.sync->status();
        return status.pendingMutations == 0 && status.phase == SyncPhase::idle;
    })) << "the guardian's edits never left the outbox";

    // The guardian's own set, made on this computer before the family existed,
    // stays on this computer until its first save after it: no cycle asks
    // the backend to assign it meanwhile (it refused every time).
    QStringList refusals;
    {
        const LogCapture log([&](const QString& line) {
            if (line.contains(QStringLiteral("conjunto próprio"))) refusals << line;
        });
        // The second is a whole cycle of its own, whatever one was running.
        await(ana.sync->syncNow(QStringLiteral("test")));
        await(ana.sync->syncNow(QStringLiteral("test")));
    }
    EXPECT_EQ(refusals, QStringList());
    const auto anaDevice = await(ana.database->setting(QStringLiteral("device.id")));
    const auto ownSet = await(ana.database->setting(QStringLiteral("ruleset.editable_id")));
    ASSERT_TRUE(anaDevice && ownSet);
    const auto ownAssignments = [&] {
        auto reading = ana.backend->requireClient()
                           ->from(QStringLiteral("device_rule_assignments"))
                           .select(QStringLiteral("rule_set_id"))
                           .eq(QStringLiteral("device_id"), anaDevice->toStdString())
                           .execute();
        return await(std::move(reading));
    };
    EXPECT_EQ(ownAssignments(), nlohmann::json::array());
    // Its first save sends it, and the cycle after assigns it to this computer.
    auto own = ana.ruleSets->forTarget(RuleSetTarget::personal());
    RuleSetController ownRules(RuleSetTarget::personal(), own, [] { return QDateTime::currentDateTimeUtc(); });
    ownRules.build(own->watch());
    ASSERT_TRUE(await(ownRules.addDomainWithSubdomains(QStringLiteral("distracao.example"))));
    // The save starts a cycle of its own, which may still be on its way: the
    // set has been sent once the outbox is empty, and the cycle after that
    // (the second call is a whole cycle, whatever one was running) assigns it.
    ASSERT_TRUE(eventually([&] { return await(ana.database->queuedMutations(100)).empty(); }))
        << "the guardian's own set never left the outbox";
    await(ana.sync->syncNow(QStringLiteral("test")));
    await(ana.sync->syncNow(QStringLiteral("test")));
    EXPECT_EQ(ownAssignments(), nlohmann::json::array({{{"rule_set_id", ownSet->toStdString()}}}));

    // The child's next token-sync cycle (every 300 s; run here at once)
    // brings the set, and the child's service answers the site with the block.
    // Its report can reach the backend before the cycle's answer reaches this
    // side: the moment to compare with is the one the cycle started.
    const QDateTime sent = QDateTime::currentDateTimeUtc();
    await(bia.tokenSync->syncNow());
    EXPECT_TRUE(blocked(child.service, "jogos.example", 0x7101));
    EXPECT_TRUE(blocked(child.service, "www.jogos.example", 0x7102));
    EXPECT_FALSE(blocked(guardian.service, "jogos.example", 0x7103));
    // The guardian's device screen reads what the child's service reported
    // once it applied the set, not what it said when it paired.
    EXPECT_TRUE(eventually([&] {
        const auto bia = memberNamed(members, QStringLiteral("Bia"));
        if (!bia || bia->devices.isEmpty()) return false;
        const DeviceView& computer = bia->devices.front();
        return computer.lastHeartbeatAt && *computer.lastHeartbeatAt >= sent && computer.activeRuleSetVersion &&
               computer.enforcementStatus != EnforcementStatus::inactive;
    })) << "the guardian never heard that the child's computer applied the set";
    // The Blocking tab says the rules were applied there: the child's report
    // is measured by the version the backend serves, not by this computer's
    // count of its own edits.
    const std::optional<std::int64_t> served = await(ana.family->servedRuleSetVersion(ruleSetId));
    ASSERT_TRUE(served.has_value());
    EXPECT_TRUE(eventually([&] {
        const auto bia = memberNamed(members, QStringLiteral("Bia"));
        return bia && !bia->devices.isEmpty() &&
               guardian::guardianPropagationOf(bia->devices.front(), *rules.document(), served) ==
                   guardian::GuardianPropagation::applied;
    })) << "the guardian's Blocking tab never read the set as applied on the child's computer";

    // Someone tries to uninstall the child's service: it refuses without the
    // PIN and reports the attempt to the backend by itself.
    QProcess uninstall;
    uninstall.setProcessEnvironment(child.service.environment());
    uninstall.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    uninstall.setStandardOutputFile(QProcess::nullDevice());
    uninstall.start(service_process::serviceBinary(), {QStringLiteral("uninstall-guard")});
    ASSERT_TRUE(uninstall.waitForFinished(static_cast<int>(kPatience.count()))) << "the refused uninstall never ended";
    EXPECT_NE(uninstall.exitCode(), 0);

    // The child asks for 15 more minutes of the game; the guardian's alerts
    // read the request and grant it.
    // The guardian's app hears of it at once through its family channel.
    QStringList askingDevices;
    const Subscription asking =
        ana.sync->timeRequestChanges().listen([&](const QString& device) { askingDevices << device; });
    const KidTimeRequestOutcome asked = await(bia.kidTimeRequests->request(QStringLiteral("jogo.exe"), QStringLiteral("Jogo")));
    ASSERT_TRUE(std::holds_alternative<KidTimeRequested>(asked))
        << "the request was refused: " << int(std::get<KidTimeRequestRefused>(asked).error);
    const QString requestId = std::get<KidTimeRequested>(asked).request.id();
    ASSERT_TRUE(eventually([&] { return askingDevices.contains(deviceId); }))
        << "the child's request never reached the guardian's realtime channel";
    const QList<TimeRequest> requests = await(ana.supervision->timeRequests(deviceId));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.front().id, requestId);
    EXPECT_EQ(requests.front().minutes, 15);
    // The grant's end is read against the real clock around it, not against
    // the moment it is checked: a slow machine takes its time in between.
    const QDateTime granting = QDateTime::currentDateTimeUtc();
    const TimeRequestAnswer answer = await(ana.family->answerTimeRequest(true, requestId));
    EXPECT_EQ(answer.error, std::nullopt);

    // The child asks for the site by the domain rule that blocks it (as the
    // kid block page does); the guardian grants that request too.
    std::optional<DomainTarget> site;
    for (const auto& rule : rules.document()->rules) {
        const auto* domain = std::get_if<DomainTarget>(&rule.target);
        if (domain && domain->pattern.contains(QStringLiteral("jogos"))) site = *domain;
    }
    ASSERT_TRUE(site);
    const KidTimeRequestOutcome askedSite = await(bia.kidTimeRequests->requestSite(site->pattern));
    ASSERT_TRUE(std::holds_alternative<KidTimeRequested>(askedSite))
        << "the site's request was refused: " << int(std::get<KidTimeRequestRefused>(askedSite).error);
    const QString siteRequestId = std::get<KidTimeRequested>(askedSite).request.id();
    EXPECT_EQ(await(ana.family->answerTimeRequest(true, siteRequestId)).error, std::nullopt);

    // The child's next cycle turns both grants into allow rules: the site answers again.
    await(bia.tokenSync->syncNow());
    EXPECT_FALSE(blocked(child.service, "jogos.example", 0x7104));
    // Exactly that rule: the other site stays blocked.
    EXPECT_TRUE(blocked(child.service, "videos.example", 0x7105));
    std::optional<RuleSetDocument> parental;
    for (const auto& document : await(bia.database->assignedRuleSets()))
        if (document.rulesetId == ruleSetId) parental = document;
    ASSERT_TRUE(parental);
    int grants = 0;
    for (const auto& rule : parental->rules) {
        if (rule.action != RuleAction::allow || rule.source != QStringLiteral("guardian") || !rule.expiresAt) continue;
        ++grants;
        // Fifteen minutes from the grant (to the second the backend keeps).
        EXPECT_GE(granting.msecsTo(*rule.expiresAt), 15 * 60 * 1000 - 1000);
        EXPECT_LE(QDateTime::currentDateTimeUtc().msecsTo(*rule.expiresAt), 15 * 60 * 1000);
    }
    EXPECT_EQ(grants, 2);
    // The guardian's alerts show the request's time released on the computer.
    const QList<TimeRequest> answered = await(ana.supervision->timeRequests(deviceId));
    ASSERT_EQ(answered.size(), 2);
    for (const auto& request : answered) {
        EXPECT_EQ(request.status, TimeRequestStatus::approved);
        EXPECT_EQ(request.stateAt(QDateTime::currentDateTimeUtc()), TimeRequestState::released);
        if (request.id != siteRequestId) continue;
        ASSERT_TRUE(request.target && std::holds_alternative<DomainTarget>(*request.target));
        EXPECT_EQ(std::get<DomainTarget>(*request.target).pattern, site->pattern);
    }
    // Both grants show among the guardian's recent ones, delivered and acknowledged.
    const QList<GrantCommandView> recent = await(ana.supervision->recentGrants(deviceId));
    ASSERT_EQ(recent.size(), 2);
    for (const auto& grant : recent) {
        EXPECT_EQ(grant.minutes, 15);
        EXPECT_TRUE(grant.ackedAt.has_value());
        EXPECT_FALSE(grant.ackError.has_value());
    }

    // The uninstall attempt reaches the guardian's alerts.
    guardian::TamperRecordsHolder alerts(ana.family->watchFamilyTamperEvents());
    ASSERT_TRUE(eventually([&] {
        if (!alerts.value()) return false;
        for (const auto& record : *alerts.value())
            if (record.kind == QStringLiteral("uninstall_attempt") && record.deviceId == deviceId) return true;
        return false;
    })) << "the child's tamper report never reached the guardian's alerts";

    // The child's service is stopped (Ctrl+C in its terminal). Nobody signs in
    // on the child's computer: its app reports the stop with the device token,
    // and says the protection is not in force while the service is down.
    child.service.stop();
    const auto stopRecorded = [&] {
        if (!alerts.value()) return false;
        for (const auto& record : *alerts.value())
            if (record.kind == QStringLiteral("service_stopped") && record.deviceId == deviceId &&
                record.detail.value("source", std::string()) == "service_health")
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(stopRecorded)) << "the stopped service never reached the guardian's alerts";
    const auto childComputer = [&] {
        const auto bia = memberNamed(members, QStringLiteral("Bia"));
        return bia && !bia->devices.isEmpty() ? std::optional<DeviceView>(bia->devices.front()) : std::nullopt;
    };
    // It was read as in force until now.
    EXPECT_TRUE(eventually([&] {
        const auto computer = childComputer();
        return computer && computer->enforcementStatus == EnforcementStatus::inactive;
    })) << "the guardian still reads the child's protection as in force";

    // It is started again: its first report says the rules are in force again.
    ASSERT_NO_FATAL_FAILURE(child.service.start());
    EXPECT_TRUE(eventually([&] {
        const auto computer = childComputer();
        return computer && computer->enforcementStatus != EnforcementStatus::inactive;
    })) << "the guardian never heard that the child's service is back";
    EXPECT_TRUE(blocked(child.service, "videos.example", 0x7106));
}

}  // namespace
}  // namespace murvello::testing::family_road_test
