#pragma once

// Stand-ins for the family repository, the supervision reads and the read
// marks, and a scope composed over them, for the guardian screens' suites.

#include <QDateTime>
#include <QTimeZone>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "core/contracts/alert_contracts.h"
#include "core/contracts/family_repository.h"
#include "core/contracts/supervision_repository.h"
#include "core/state/clock.h"
#include "core/state/stream_failures.h"
#include "entry/compose_guardian.h"

namespace murvello::testing {

class FakeFamily : public FamilyRepository {
public:
    StreamSource<QList<FamilyMemberView>> members;
    StreamSource<QList<TamperRecord>> tamper;
    QList<FamilyMemberView> currentMembers;
    QList<TamperRecord> currentTamper;
    QList<RuleSetSummaryView> ruleSets;
    QStringList acknowledged;
    // One entry per answerTimeRequest call, in call order: whether it was granted, then the
    // request id.
    QList<std::pair<bool, QString>> answers;
    // Decides the outcome of answerTimeRequest. Replace it with a function that throws to make the
    // answer fail; the call is already in answers by then.
    std::function<TimeRequestAnswer(bool, QString)> answer = [](bool, QString) { return TimeRequestAnswer{}; };
    int availableReads = 0;
    // A new listener hears a failure in place of the current value.
    bool membersFail = false;
    // Read at the moment of listening, not when the stream is made, so it can be flipped between
    // two listens on one stream. Pushes through setTamper ignore it.
    bool tamperFail = false;

    // Stores before broadcasting, so a listener that joins later replays the same list that the
    // present listeners were just sent.
    void setMembers(QList<FamilyMemberView> value) {
        currentMembers = std::move(value);
        members.add(currentMembers);
    }
    void setTamper(QList<TamperRecord> value) {
        currentTamper = std::move(value);
        tamper.add(currentTamper);
    }

    Stream<std::optional<QString>> watchFamilyId() override { return {}; }
    Stream<QList<FamilyMemberView>> watchMembers() override { return replaying(members, &currentMembers, &membersFail); }
    QCoro::Task<> createFamily(QString) override { co_return; }
    QCoro::Task<FamilyInvite> createInvite(QString, std::optional<QString>) override { co_return FamilyInvite{}; }
    QCoro::Task<> revokeDevice(QString) override { co_return; }
    QCoro::Task<QString> createParentalRuleSet(QString, QString, QString, QString) override { co_return QString(); }
    QCoro::Task<> assignRuleSet(QString, QString) override { co_return; }
    Stream<DeviceDetailView> watchDevice(QString) override { return {}; }
    QCoro::Task<QList<RuleSetSummaryView>> availableRuleSets() override {
        ++availableReads;
        // The field is read anew on each call, so a test can change ruleSets between two reads and
        // tell from availableReads whether the second one took place.
        QList<RuleSetSummaryView> copy = ruleSets;
        co_return copy;
    }
    QCoro::Task<bool> ensureRuleSetLocally(QString) override { co_return true; }
    // The version the backend serves each set under, none when not known.
    std::optional<std::int64_t> served;
    QCoro::Task<std::optional<std::int64_t>> servedRuleSetVersion(QString) override {
        const auto version = served;
        co_return version;
    }
    Stream<QList<TamperRecord>> watchFamilyTamperEvents() override {
        return replaying(tamper, &currentTamper, &tamperFail);
    }
    // Stamps the matching record and sends the whole list again, so watchers see the
    // acknowledgement come back through the stream. An unknown id changes no record but is still
    // logged and still causes a push. The stamp is the real current time, so a test can check that
    // it is present but not its exact value.
    QCoro::Task<> acknowledgeTamper(QString id) override {
        acknowledged << id;
        for (auto& record : currentTamper)
            if (record.id == id) record.acknowledgedAt = QDateTime::currentDateTimeUtc();
        tamper.add(currentTamper);
        co_return;
    }
    QCoro::Task<TimeRequestAnswer> answerTimeRequest(bool grant, QString requestId) override {
        answers.append({grant, requestId});
        TimeRequestAnswer result = answer(grant, requestId);
        co_return result;
    }
    QCoro::Task<> grantExtraTime(QString, qint64, RuleTarget) override { co_return; }
    QCoro::Task<> sendFeedback(QString, QString) override { co_return; }

private:
    // A new listener hears the current value at once, as the cached streams do.
    template <class T>
    static Stream<T> replaying(StreamSource<T>& source, const T* current, const bool* fail) {
        // Taken once per watch call and captured by value, so repeated listens on the returned
        // stream share it.
        auto stream = source.stream();
        // The lambda holds the addresses of the value and the flag, which is why each listen sees
        // their latest state instead of a snapshot from the watch call.
        return Stream<T>([stream, current, fail](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
            if (*fail) failureListenerOf<T>(listener)(std::make_exception_ptr(std::runtime_error("cache unreadable")));
            else listener(*current);
            // Subscribing happens even after a failure was delivered, so a listener can hear an
            // error first and recover with the next push. The shared_ptr<void> hides the type but
            // still destroys the Subscription when its last owner lets go.
            auto subscription = std::make_shared<Subscription>(stream.listen(listener));
            return subscription;
        });
    }
};

class FakeReadState : public AlertReadState {
public:
    StreamSource<QMap<QString, QDateTime>> source;
    QMap<QString, QDateTime> marks;
    // With false, a new listener hears nothing until markSeen pushes, which plays marks that have
    // not loaded yet. A set fail flag takes precedence over it.
    bool deliver = true;
    bool fail = false;

    Stream<QMap<QString, QDateTime>> watchSeenUntil() override {
        auto stream = source.stream();
        const auto* current = &marks;
        // Both flags are copied when the stream is made, unlike those in FakeFamily, so set them
        // before the code under test calls watchSeenUntil. The marks themselves are still read at
        // listen time.
        const bool now = deliver;
        const bool failing = fail;
        return Stream<QMap<QString, QDateTime>>([stream, current, now, failing](auto listener) -> std::shared_ptr<void> {
            if (failing)
                failureListenerOf<QMap<QString, QDateTime>>(listener)(
                    std::make_exception_ptr(std::runtime_error("setting unreadable")));
            else if (now) listener(*current);
            return std::make_shared<Subscription>(stream.listen(listener));
        });
    }
    QCoro::Task<> markSeen(QString deviceId, QDateTime wallTime) override {
        // A mark only moves forward: with 10:00 stored, marking 09:00 leaves 10:00 in place. The
        // map is pushed either way.
        if (!marks.contains(deviceId) || marks[deviceId] < wallTime) marks[deviceId] = wallTime;
        source.add(marks);
        co_return;
    }
};

// Answers each read from a function of its arguments; counts the calls.
class FakeSupervision : public SupervisionRepository {
public:
    // Has no default, unlike the three functions below, so usage reads fail until a test supplies
    // one.
    std::function<UsageSummary(QString, SupervisionPeriod)> usage;
    std::function<ActivityFeed(QString, SupervisionPeriod)> feed = [](QString, SupervisionPeriod) { return ActivityFeed{}; };
    std::function<QList<TimeRequest>(QString)> requests = [](QString) { return QList<TimeRequest>{}; };
    std::function<QList<GrantCommandView>(QString)> grants = [](QString) { return QList<GrantCommandView>{}; };
    // Reads in call order, such as "requests" or "usage:" followed by the period's name. The
    // device id is not recorded, and appsToday and weekReport leave no entry.
    QStringList calls;

    QCoro::Task<AppsToday> appsToday(QString) override { co_return AppsToday{}; }
    QCoro::Task<ActivityFeed> activity(QString id, SupervisionPeriod p) override {
        calls << QStringLiteral("activity:") + periodName(p);
        ActivityFeed value = feed(id, p);
        co_return value;
    }
    QCoro::Task<WeekReport> weekReport(QString) override { co_return WeekReport{}; }
    QCoro::Task<UsageSummary> usageSummary(QString id, SupervisionPeriod p) override {
        calls << QStringLiteral("usage:") + periodName(p);
        // Thrown inside the coroutine, so the error travels in the task and surfaces where it is
        // awaited. The call was logged first and counts even though it failed.
        if (!usage) throw std::runtime_error("no usage");
        UsageSummary value = usage(id, p);
        co_return value;
    }
    QCoro::Task<QList<TimeRequest>> timeRequests(QString id) override {
        calls << QStringLiteral("requests");
        QList<TimeRequest> value = requests(id);
        co_return value;
    }
    QCoro::Task<QList<GrantCommandView>> recentGrants(QString id) override {
        calls << QStringLiteral("grants");
        QList<GrantCommandView> value = grants(id);
        co_return value;
    }
};

// A device in good standing: active, gate open, usage access granted, last heard from 60 seconds
// before the real current time. Tests change the returned copy to describe a device with a
// problem.
inline DeviceView childDevice(QString id, QString name, RulePlatform platform = RulePlatform::android) {
    DeviceView d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.platform = platform;
    d.enforcementStatus = EnforcementStatus::active;
    d.lastHeartbeatAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    d.telemetryGate = TelemetryGateView::open;
    d.usageAccessGranted = true;
    return d;
}

inline FamilyMemberView child(QString id, QString name, QList<DeviceView> devices) {
    return {std::move(id), std::move(name), MemberRole::dependent, MemberStatus::active, std::move(devices), false};
}

// A scope over the stand-ins: no local database, so no parental assignment is
// read, so the gate of an Android device decides whether it is collecting.
struct GuardianWorld {
    // Kept under their concrete types so that a test can reach the fields and logs, while the
    // scope is given the same objects as interfaces.
    std::shared_ptr<FakeFamily> family = std::make_shared<FakeFamily>();
    std::shared_ptr<FakeSupervision> supervision = std::make_shared<FakeSupervision>();
    std::shared_ptr<FakeReadState> readState = std::make_shared<FakeReadState>();
    state::Scope scope;

    GuardianWorld() {
        scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(family));
        scope.override(supervisionRepositoryProvider, std::shared_ptr<SupervisionRepository>(supervision));
        scope.override(alertReadStateProvider, std::shared_ptr<AlertReadState>(readState));
    }
    std::unique_ptr<guardian::GuardianPort> port() { return makeGuardianPort(scope); }
};

}  // namespace murvello::testing
