// Who sees the usage data, whether the consent still covers it, the one
// permission entry point, and the usage-access disclosure's Allow.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "features/permissions/permission_requests.h"
#include "features/permissions/usage_consent_view_model.h"
#include "l10n/l10n.h"
#include "screen_test_support.h"
#include "task_wait.h"

namespace murvello {
namespace {

using testing::await;
using A = UsageConsentAudience;

TEST(UsageAccessAudience, KidIsSupervisedAndAFailedReadIsTheStricterAnswer) {
    // A child's device is supervised whatever the rule set says: the first flag alone leaves a
    // personal device without an answer, as the next line shows, but not this one.
    EXPECT_EQ(usageAccessAudience(DeviceRole::kid, {true, false, std::nullopt}), A::supervised);
    EXPECT_EQ(usageAccessAudience(DeviceRole::own, {true, false, std::nullopt}), std::nullopt);
    // The second flag gives supervised even for a personal device: where the rules could not be
    // read, the stricter disclosure is used.
    EXPECT_EQ(usageAccessAudience(DeviceRole::own, {false, true, std::nullopt}), A::supervised);
    EXPECT_EQ(usageAccessAudience(DeviceRole::own, {false, false, std::nullopt}), A::personal);
    // A known rule set decides by its mode: parental gives supervised here and personal gives
    // personal below.
    EXPECT_EQ(usageAccessAudience(DeviceRole::resp, {false, false, RuleSetMode::parental}), A::supervised);
    EXPECT_EQ(usageAccessAudience(DeviceRole::own, {false, false, RuleSetMode::personal}), A::personal);
}

TEST(UsageConsentOutdated, OnlyASupervisedGrantedDeviceWithoutACurrentConsent) {
    const PermissionStatus granted{{{EnforcementPermission::usageStats, PermissionState::granted}}};
    const PermissionStatus denied{{{EnforcementPermission::usageStats, PermissionState::denied}}};
    const UsageConsent current{UsageConsentState::current, A::supervised, {}};
    const UsageConsent withdrawn{UsageConsentState::withdrawn, A::supervised, {}};
    // The first three cases each lack one condition: a supervised audience, a granted permission,
    // or a known status. A missing status does not count as granted.
    EXPECT_FALSE(usageConsentOutdated(A::personal, granted, {true, false, std::nullopt}));
    EXPECT_FALSE(usageConsentOutdated(A::supervised, denied, {true, false, std::nullopt}));
    EXPECT_FALSE(usageConsentOutdated(A::supervised, std::nullopt, {true, false, std::nullopt}));
    // No consent is at hand in this case and the next two. With either flag set that counts as
    // outdated; with neither set it does not.
    EXPECT_TRUE(usageConsentOutdated(A::supervised, granted, {false, true, std::nullopt}));
    EXPECT_FALSE(usageConsentOutdated(A::supervised, granted, {false, false, std::nullopt}));
    EXPECT_TRUE(usageConsentOutdated(A::supervised, granted, {true, false, std::nullopt}));
    EXPECT_FALSE(usageConsentOutdated(A::supervised, granted, {true, false, current}));
    // A consent that exists but was withdrawn is treated like none at all.
    EXPECT_TRUE(usageConsentOutdated(A::supervised, granted, {true, false, withdrawn}));
}

TEST(PermissionRequests, OnlyADeniedRowCanBeTappedAndNotWhileARequestRuns) {
    // idle and requesting hold the expected answer without and with a request under way; the
    // second is false in all four rows.
    const struct {
        PermissionState state;
        bool idle;
        bool requesting;
    } cases[] = {
        {PermissionState::denied, true, false},
        {PermissionState::permanentlyDenied, true, false},
        {PermissionState::granted, false, false},
        {PermissionState::notApplicable, false, false},
    };
    for (const auto& c : cases) {
        // The state's number is printed on failure, since the line alone does not tell which row
        // of the table broke.
        EXPECT_EQ(permissionRowTappable(c.state, false), c.idle) << static_cast<int>(c.state);
        EXPECT_EQ(permissionRowTappable(c.state, true), c.requesting) << static_cast<int>(c.state);
    }
}

TEST(PermissionRequests, UsageAccessWaitsForItsDisclosureAndOtherPermissionsDoNot) {
    // There is no port behind the requests, so the test follows only the signals: which request
    // asks for a disclosure and when each one ends.
    PermissionRequests requests(nullptr);
    QSignalSpy consent(&requests, &PermissionRequests::consentRequested);
    QSignalSpy finished(&requests, &PermissionRequests::finished);
    requests.request(QStringLiteral("usageStats"), QStringLiteral("personal"));
    ASSERT_EQ(consent.count(), 1);
    EXPECT_EQ(consent.at(0).at(1).toString(), QStringLiteral("personal"));
    EXPECT_EQ(finished.count(), 0);
    // The first signal argument is the request's id and has to be handed back, so that the answer
    // ends the request that asked.
    requests.consentClosed(consent.at(0).at(0).toInt(), false);
    ASSERT_EQ(finished.count(), 1);  // "Not now" still ends the request
    // The count of disclosures stays at 1 while finished goes from 1 to 2: other permissions go
    // through without asking.
    requests.request(QStringLiteral("windowsService"));
    EXPECT_EQ(consent.count(), 1);
    EXPECT_EQ(finished.count(), 2);
}

// The disclosure a request asked for answers that request once, however it
// is left; one opened by its screen alone answers none; and a request whose
// disclosure gives way to a newer one ends refused rather than waiting for good.
TEST(ConsentTicket, AnswersItsRequestOnceAndLeavesNoneWaiting) {
    PermissionRequests requests(nullptr);
    ConsentTicket ticket;
    ticket.setRequests(&requests);
    QSignalSpy consent(&requests, &PermissionRequests::consentRequested);
    QSignalSpy finished(&requests, &PermissionRequests::finished);
    // Starts a usage request and returns its id, read from the newest signal because the spy keeps
    // the earlier ones too.
    const auto ask = [&] {
        requests.request(QStringLiteral("usageStats"), QStringLiteral("personal"));
        return consent.last().at(0).toInt();
    };

    // With no request taken there is nothing to answer, and false tells the caller so.
    EXPECT_FALSE(ticket.answer(true));
    ticket.take(ask());
    EXPECT_TRUE(ticket.held());
    EXPECT_TRUE(ticket.answer(false));   // "Not now"
    EXPECT_FALSE(ticket.answer(false));  // then its page closes
    EXPECT_FALSE(ticket.held());
    EXPECT_EQ(finished.count(), 1);

    ticket.take(ask());
    // Taking a second id ends the first as refused, so finished goes from 1 to 2 while the second
    // still waits; its own answer makes it 3.
    ticket.take(ask());
    EXPECT_EQ(finished.count(), 2);
    EXPECT_TRUE(ticket.answer(false));
    EXPECT_EQ(finished.count(), 3);
}

// A consent port driven by fields: an empty audience stands for one not known yet, and calls keeps
// the order of recording and asking.
class FakeConsentPort : public UsageConsentPort {
public:
    std::optional<A> who;
    bool granted = false;
    std::optional<EnforcementException> requestFailure;
    QStringList calls;
    std::optional<A> audience() const override { return who; }
    bool usageAccessGranted() const override { return granted; }
    QCoro::Task<void> record(A audience) override {
        calls << QStringLiteral("record ") + toName(audience);
        co_return;
    }
    QCoro::Task<void> requestUsageAccess() override {
        // Logged before the failure is thrown, so an attempt that fails still counts as made.
        calls << QStringLiteral("request");
        if (requestFailure) throw *requestFailure;
        co_return;
    }
};

TEST(UsageConsentScreen, AllowRecordsThenAsksUnlessAlreadyOn) {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    FakeConsentPort port;
    UsageConsentViewModel vm;
    vm.setPort(&port);
    EXPECT_TRUE(vm.loading());
    // An audience handed over with the request ends the loading even though the port knows none
    // yet.
    vm.setPendingAudienceName(QStringLiteral("supervised"));
    EXPECT_FALSE(vm.loading());
    EXPECT_EQ(vm.noteTone(), QStringLiteral("brand"));
    vm.setPendingAudienceName(QStringLiteral("personal"));
    // From here the port names the same audience as the request, and the list describes recording
    // for a personal device.
    port.who = A::personal;
    emit port.changed();
    EXPECT_EQ(vm.readItems()->value(3, QStringLiteral("text")).toString(),
              QStringLiteral("Blocked sites are recorded on this device only."));

    // The request throws after the consent is recorded. The page then stays open with a message,
    // worded in English although the exception's text is Portuguese.
    port.requestFailure = EnforcementException(QStringLiteral("denied"), QStringLiteral("Recusado."));
    QSignalSpy closed(&vm, &UsageConsentViewModel::closed);
    QSignalSpy message(&vm, &UsageConsentViewModel::message);
    await(vm.allowAsync());
    EXPECT_EQ(closed.count(), 0);
    ASSERT_EQ(message.count(), 1);
    EXPECT_EQ(message.at(0).at(0).toString(),
              QStringLiteral("Couldn't open the permission screen: The protection service couldn't complete the operation."));
    EXPECT_FALSE(vm.busy());

    // Drops the entries of the failed attempt, so the comparison below covers the second one
    // alone.
    port.calls.clear();
    port.granted = true;
    // requestFailure is still set, so asking again would throw and leave the page open. With
    // access already granted only the record is made and the page closes with true.
    await(vm.allowAsync());
    EXPECT_EQ(port.calls, QStringList{QStringLiteral("record personal")});
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toBool());
}

// The disclosure's back button is a "no", like "Not now".
class UsageConsentScreenUi : public testing::ScreenHost {};

TEST_F(UsageConsentScreenUi, BackAnswersNoLikeNotNow) {
    hostQml("UsageAccessConsentScreen { pendingAudience: \"personal\" }");
    showHosted();
    // The signal belongs to an object declared in QML, so there is no C++ member to point to and
    // the spy has to name it by its text signature.
    QSignalSpy closed(view.rootObject(), SIGNAL(closed(bool)));
    tap(item(QStringLiteral("appScaffoldBack")));
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed.at(0).at(0).toBool());
}

// The overlay the screens share: only the screen in view takes a request, and
// back answers that request "no", which ends it.
TEST_F(UsageConsentScreenUi, OverlayOfTheScreenInViewAnswersTheRequestAndBackIsNo) {
    PermissionRequests requests(nullptr);
    QSignalSpy finished(&requests, &PermissionRequests::finished);
    // Given to the engine before the screen is loaded, so both overlays find the requests when
    // they are created.
    AppContext::of(view.engine())->setPermissionRequests(&requests);
    // Both overlays follow the requests and differ only in shown, so that property alone has to
    // decide which one opens.
    hostQml("Item {\n"
            "  UsageConsentOverlay { objectName: \"hidden\"; followRequests: true; shown: false }\n"
            "  UsageConsentOverlay { objectName: \"overlay\"; followRequests: true }\n"
            "}");
    showHosted();
    requests.request(QStringLiteral("usageStats"), QStringLiteral("personal"));
    ASSERT_TRUE(item(QStringLiteral("overlay"))->property("active").toBool());
    EXPECT_FALSE(item(QStringLiteral("hidden"))->property("active").toBool());
    EXPECT_EQ(finished.count(), 0);
    tap(item(QStringLiteral("appScaffoldBack")));
    // Exactly one end: the hidden overlay must not answer the same request a second time.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(item(QStringLiteral("overlay"))->property("active").toBool());
}

}  // namespace
}  // namespace murvello
