/*
 * Gives tests a guardian whose data lives in memory. The FamilyWorld constructor wires client,
 * session and repository and registers them in the scope; start() then settles the sign-in and
 * builds the port from that scope, so further overrides have to come before it. cacheFamily()
 * stores rows made by cachedMember and cachedDevice, before or after start(). FlakyFamily wraps a
 * repository and looks at its flags on each call or listen, so a test can switch failures on and
 * off midway.
 */
#pragma once

// The family screens' world: the stand-in backend, an in-memory database, the
// real cached family repository over both, a signed-in or signed-out guardian,
// and the guardian port the screens read through.

#include <memory>
#include <stdexcept>

#include "backend_test_support.h"
#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/backend/backend_runtime.h"
#include "core/contracts/family_repository.h"
#include "core/remote/cached_family_repository.h"
#include "core/state/stream_failures.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "db_test_support.h"
#include "entry/compose_guardian.h"
#include "remote_test_support.h"

namespace murvello::testing {

// Members are built in the order they are declared and destroyed in reverse, so the port goes
// before the scope, and the scope before the repository and the database that the repository was
// given. Keep that order when adding one.
struct FamilyWorld {
    local_backend::BackendServer& server;
    std::unique_ptr<AppDatabase> database = AppDatabase::memory();
    std::shared_ptr<backend::BackendClient> client;
    // A placeholder: the member needs a value before the constructor body runs, and the real
    // runtime needs the client that is made there.
    backend::BackendRuntime runtime = backend::BackendRuntime::local({});
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    std::shared_ptr<CachedFamilyRepository> family;
    state::Scope scope;
    std::unique_ptr<guardian::GuardianPort> port;
    StreamSource<std::optional<backend::AuthSession>> sessions;

    explicit FamilyWorld(local_backend::BackendServer& backend) : server(backend) {
        client = std::make_shared<backend::BackendClient>(configFor(server),
                                                          std::make_shared<platform::MemorySecretStore>());
        // Has to come before the session service and the repository, which are both handed the
        // runtime.
        runtime = backend::BackendRuntime::cloud(client);
        auth = std::make_shared<AuthService>(runtime, *database);
        family = std::make_shared<CachedFamilyRepository>(*database, auth, runtime, sync,
                                                          [](QString) -> QCoro::Task<bool> { co_return false; });
        // Stored under the interface type, so a test can later put a different implementation in
        // its place.
        scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(family));
        scope.override(isCloudEnabledProvider, true);
    }

    // Signs the guardian in (or not) and builds the port the screens read.
    void start(bool signedIn) {
        if (signedIn) signInNow();
        // The holder gets the signed-in state as its starting value and the stream for later
        // changes, so it need not wait for an event to be right.
        scope.override(isSignedInProvider, std::make_shared<SignedInHolder>(signedIn, sessions.stream()));
        // Comes last, after the overrides above are in the scope.
        port = makeGuardianPort(scope);
    }
    // Signs in at the backend and tells the session holder.
    void signInNow() {
        // The account has to exist at the backend before the sign-in below can succeed.
        server.addUser(QStringLiteral("guardian@example.com"), QStringLiteral("secret123"));
        await(auth->signIn(QStringLiteral("guardian@example.com"), QStringLiteral("secret123")));
        sessions.add(backend::AuthSession{});
    }

    // A family "f1" whose members and devices are cached here.
    void cacheFamily(std::vector<CachedMembersCompanion> members, std::vector<CachedDevicesCompanion> devices) {
        CachedFamiliesCompanion f;
        f.id = QStringLiteral("f1");
        f.name = QStringLiteral("Smiths");
        f.ownerUserId = QStringLiteral("owner");
        // The rows are saved before the id is set, and each step is awaited. A screen that wakes
        // on the new id therefore finds its members and devices already there.
        await(family_cache::saveFamilySnapshot(*database, {f}, std::move(members), std::move(devices)));
        await(database->putSetting(QStringLiteral("family.id"), QStringLiteral("f1")));
    }
};

// Forwards to the cached repository; the assignment and the revocation fail
// when asked to, and so does every listen to the members or a device while
// failReads holds (a storage read that throws).
class FlakyFamily : public FamilyRepository {
public:
    explicit FlakyFamily(std::shared_ptr<FamilyRepository> inner) : inner_(std::move(inner)) {}
    bool failWrites = false;
    // Shared with the streams that flaky() returns, so a change also reaches streams handed out
    // earlier.
    std::shared_ptr<bool> failReads = std::make_shared<bool>(false);

    Stream<std::optional<QString>> watchFamilyId() override { return inner_->watchFamilyId(); }
    Stream<QList<FamilyMemberView>> watchMembers() override { return flaky(inner_->watchMembers()); }
    QCoro::Task<> createFamily(QString name) override { return inner_->createFamily(name); }
    QCoro::Task<FamilyInvite> createInvite(QString name, std::optional<QString> memberId) override {
        return inner_->createInvite(name, memberId);
    }
    QCoro::Task<> revokeDevice(QString id) override {
        // Checked before forwarding, so a refused write never reaches the inner repository and
        // leaves no trace there.
        if (failWrites) return refuse();
        return inner_->revokeDevice(id);
    }
    QCoro::Task<QString> createParentalRuleSet(QString hash, QString id, QString name, QString by) override {
        return inner_->createParentalRuleSet(hash, id, name, by);
    }
    QCoro::Task<> assignRuleSet(QString deviceId, QString ruleSetId) override {
        if (failWrites) return refuse();
        return inner_->assignRuleSet(deviceId, ruleSetId);
    }
    Stream<DeviceDetailView> watchDevice(QString id) override { return flaky(inner_->watchDevice(id)); }
    QCoro::Task<QList<RuleSetSummaryView>> availableRuleSets() override { return inner_->availableRuleSets(); }
    QCoro::Task<bool> ensureRuleSetLocally(QString id) override { return inner_->ensureRuleSetLocally(id); }
    Stream<QList<TamperRecord>> watchFamilyTamperEvents() override { return inner_->watchFamilyTamperEvents(); }
    QCoro::Task<> acknowledgeTamper(QString id) override { return inner_->acknowledgeTamper(id); }
    QCoro::Task<TimeRequestAnswer> answerTimeRequest(bool grant, QString id) override {
        return inner_->answerTimeRequest(grant, id);
    }
    QCoro::Task<> grantExtraTime(QString id, qint64 minutes, RuleTarget target) override {
        return inner_->grantExtraTime(id, minutes, target);
    }
    QCoro::Task<> sendFeedback(QString title, QString body) override { return inner_->sendFeedback(title, body); }

private:
    // The flag is read at each listen, not when the stream is made. While it holds, the listener
    // gets the error at once, the inner stream is not listened to and there is no subscription to
    // hold. Otherwise the listener goes straight to the inner stream, so setting the flag later
    // does not disturb a listen that is already running.
    template <class T>
    Stream<T> flaky(Stream<T> inner) const {
        return Stream<T>([inner, fail = failReads](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
            if (*fail) {
                failureListenerOf<T>(listener)(
                    std::make_exception_ptr(std::runtime_error("database disk image is malformed")));
                return nullptr;
            }
            return std::make_shared<Subscription>(inner.listen(std::move(listener)));
        });
    }
    // The co_return is never reached, but it makes this a coroutine: the exception is kept in the
    // task and comes out when the task is awaited, as a failed write would, and not at the call.
    static QCoro::Task<> refuse() {
        throw std::runtime_error("disco cheio");
        co_return;
    }
    std::shared_ptr<FamilyRepository> inner_;
};

// Makes a dependent of "f1", the family that cacheFamily() saves; another family id would leave
// the member outside it. Optional columns are given explicit empty values.
inline CachedMembersCompanion cachedMember(const QString& id, const QString& name,
                                           const QString& status = QStringLiteral("active")) {
    CachedMembersCompanion r;
    r.id = id;
    r.familyId = QStringLiteral("f1");
    r.userId = std::optional<QString>();
    r.role = QStringLiteral("dependent");
    r.status = status;
    r.displayName = name;
    r.birthYear = std::optional<std::int64_t>();
    r.inviteCode = std::optional<QString>();
    r.inviteExpiresAt = std::optional<QDateTime>();
    return r;
}

// The member id must match a cached member's, since the device reaches its family through that
// member. By default the device is active and not revoked; the state is raw JSON, so a test can
// pass a degraded one with its reasons.
inline CachedDevicesCompanion cachedDevice(const QString& id, const QString& memberId, const QString& name,
                                           const QDateTime& heartbeat,
                                           const QString& state = QStringLiteral(R"({"state":"active"})"),
                                           std::optional<QDateTime> revokedAt = std::nullopt) {
    CachedDevicesCompanion r;
    r.id = id;
    r.familyMemberId = memberId;
    r.platform = QStringLiteral("windows");
    r.name = name;
    r.appVersion = std::optional<QString>();
    r.osVersion = std::optional<QString>();
    r.lastHeartbeatAt = std::optional<QDateTime>(heartbeat);
    r.enforcementStateJson = state;
    r.activeRuleSetVersion = std::optional<std::int64_t>(3);
    r.isSelf = false;
    r.revokedAt = revokedAt;
    r.timeZone = std::optional<QString>();
    return r;
}

}  // namespace murvello::testing
