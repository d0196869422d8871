// The onboarding flow over a stand-in app: the roads of the three roles, the
// footer's missing note, the PIN step's failures and the invitation.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

#include "core/auth/auth_failure.h"
#include "features/onboarding/onboarding_view_model.h"
#include "l10n/l10n.h"
#include "onboarding_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello {
namespace {

using testing::FakeOnboardingPort;
using testing::await;

// Each test starts with the port's default fields: a personal device, signed out, with no
// permission status, no deck and no PIN. Tests that need another start change the fields and
// attach the port again.
class OnboardingViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests compare whole English sentences, and the locale lives in a shared instance
        // that another test may have left in another language.
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        vm.setPort(&port);
    }
    // Mode step -> deck -> skip: the flow moves past the Mode step.
    void leaveMode() {
        vm.primary();
        // A fatal assertion ends only this helper, not the test that called it, so tests that
        // depend on the step check currentStep() again afterwards.
        ASSERT_TRUE(vm.deckOpen());
        vm.deckSkip();
        // Gives queued work a turn, so the step has changed by the time the helper returns.
        QCoreApplication::processEvents();
    }
    FakeOnboardingPort port;
    // Declared after the port and so destroyed before it: the model never outlives the port it
    // points to.
    OnboardingViewModel vm;
};

// A child's road is the Mode step alone, so the deck's forward button completes the flow instead
// of opening a second step.
TEST_F(OnboardingViewModelTest, ChildCompletesFromTheDeckWithoutAHeader) {
    vm.selectRole(QStringLiteral("kid"));
    EXPECT_EQ(vm.stepCount(), 1);
    EXPECT_EQ(vm.footerLabel(), QStringLiteral("Start as Child"));
    // One step: the selected card shows no steps line.
    EXPECT_EQ(vm.roleCards()->value(2, QStringLiteral("role")).toString(), QStringLiteral("kid"));
    EXPECT_TRUE(vm.roleCards()->value(2, QStringLiteral("selected")).toBool());
    EXPECT_EQ(vm.roleCards()->value(2, QStringLiteral("stepsLine")).toString(), QString());
    // Attached before the action, since a spy counts only the signals emitted after it was made.
    QSignalSpy done(&vm, &OnboardingViewModel::done);
    vm.primary();
    EXPECT_EQ(vm.deckButtonLabel(), QStringLiteral("Connect with my grown-up"));
    vm.deckNext();  // no deck: the only button closes it forwards
    // Completion passes through the port's coroutine, so the signal is waited for rather than
    // expected as soon as deckNext() returns.
    ASSERT_TRUE(waitUntil([&] { return done.count() >= 1; }));
    EXPECT_EQ(port.completedAs, DeviceRole::kid);
    EXPECT_FALSE(vm.headerVisible());
}

TEST_F(OnboardingViewModelTest, DeckBackOnTheFirstSlideReturnsToModeAndSlidesMoveInside) {
    CuriosityDeck deck;
    deck.slides = {CuriositySlide{QStringLiteral("a"), QStringLiteral("tag"), {}, QStringLiteral("70%"), {},
                                  QStringLiteral("First"), {}, {}, {}},
                   CuriositySlide{QStringLiteral("b"), {}, {}, {}, {}, QStringLiteral("Second"), {}, {}, {}}};
    // No changed() follows, so the deck has to be read no earlier than the primary action that
    // opens it.
    port.deckValue = deck;
    vm.primary();
    EXPECT_EQ(vm.deckButtonLabel(), QStringLiteral("Continue"));
    EXPECT_EQ(vm.deckProgressSemantics(), QStringLiteral("Screen 1 of 2"));
    vm.deckNext();
    EXPECT_EQ(vm.slide().value(QStringLiteral("title")).toString(), QStringLiteral("Second"));
    // The second of two slides is the last, and there the label changes from "Continue" to the one
    // that leaves the deck.
    EXPECT_EQ(vm.deckButtonLabel(), QStringLiteral("Continue setting up"));
    // From slide 2 the first back goes to slide 1; the second, already on slide 1, closes the deck
    // and leaves the Mode step in place.
    vm.deckBack();
    vm.deckBack();
    EXPECT_FALSE(vm.deckOpen());
    EXPECT_EQ(vm.currentStep(), OnboardingStep::mode);
}

TEST_F(OnboardingViewModelTest, PersonalSignedOutWaitsForTheServiceBeforeContinue) {
    // One listed permission makes the counts below 1 missing and 0 of 1 granted; the totals follow
    // the status the port reports.
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::denied}}};
    emit port.changed();
    EXPECT_EQ(vm.roleCards()->value(0, QStringLiteral("stepsLine")).toString(), QStringLiteral("4 steps · 2 minutes"));
    EXPECT_EQ(vm.roleCards()->value(0, QStringLiteral("detail")).toString(),
              QStringLiteral("You choose how to pause: a wait, a PIN or spending Breath."));
    leaveMode();
    EXPECT_EQ(vm.currentStep(), OnboardingStep::permissions);
    EXPECT_EQ(vm.progressLabel(), QStringLiteral("02/04"));
    EXPECT_EQ(vm.footerNote(), QStringLiteral("1 essential permission missing."));
    EXPECT_FALSE(vm.footerEnabled());
    EXPECT_EQ(vm.grantedText(), QStringLiteral("0 of 1 granted"));
    vm.primary();  // disabled: stays
    // Lets anything queued by the disabled action run first, so a late change of step would be
    // caught by the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(vm.currentStep(), OnboardingStep::permissions);

    // Replacing the status and emitting changed() is enough to enable the footer: the step follows
    // the port while it is open.
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::granted}}};
    emit port.changed();
    EXPECT_TRUE(vm.footerEnabled());
    EXPECT_EQ(vm.footerNote(), QString());
    vm.primary();
    QCoreApplication::processEvents();
    EXPECT_EQ(vm.currentStep(), OnboardingStep::shield);
    EXPECT_EQ(vm.footerNote(), QStringLiteral("No groups selected"));
}

TEST_F(OnboardingViewModelTest, PermissionsFooterWhileTheStatusLoads) {
    // The status is still nullopt here. The footer then counts 4 essentials as missing, while the
    // list has no rows and the granted line reads 0 of 0, so the note does not come from the rows.
    leaveMode();
    EXPECT_EQ(vm.footerNote(), QStringLiteral("4 essential permissions missing."));
    EXPECT_EQ(vm.essentialRows()->count(), 0);
    EXPECT_EQ(vm.grantedText(), QStringLiteral("0 of 0 granted"));
}

TEST_F(OnboardingViewModelTest, ShieldBlocksTheTickedCategoriesInOrderThenActivates) {
    port.signedInNow = true;
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::granted}}};
    // The three counts cover the three wordings: 1200 gets a thousands separator and a plural, 1
    // the singular, and an absent count no text at all.
    port.options = {{QStringLiteral("adult"), 1200}, {QStringLiteral("social"), 1}, {QStringLiteral("games"), {}}};
    // SetUp attached the port while its fields still had their defaults. Detaching and attaching
    // it again makes the model start from the new ones without a changed().
    vm.setPort(nullptr);
    vm.setPort(&port);
    leaveMode();
    vm.primary();
    QCoreApplication::processEvents();
    ASSERT_EQ(vm.currentStep(), OnboardingStep::shield);
    // Signed in, the personal road has three steps and this is the last; signed out, the same road
    // is announced as four.
    EXPECT_EQ(vm.progressLabel(), QStringLiteral("03/03"));
    const ValueRowsModel* cards = vm.categoryCards();
    EXPECT_EQ(cards->value(0, QStringLiteral("count")).toString(), QStringLiteral("1,200 sites"));
    EXPECT_EQ(cards->value(1, QStringLiteral("count")).toString(), QStringLiteral("1 site"));
    EXPECT_EQ(cards->value(2, QStringLiteral("count")).toString(), QString());
    vm.toggleCategory(QStringLiteral("adult"));
    vm.toggleCategory(QStringLiteral("social"));
    vm.toggleCategory(QStringLiteral("games"));
    // The second toggle takes "adult" off again, so social and games remain: two groups in the
    // note and two block calls below.
    vm.toggleCategory(QStringLiteral("adult"));
    EXPECT_EQ(vm.footerNote(), QStringLiteral("2 groups selected"));
    await(vm.activateAndNext());
    // Comparing the whole list proves more than the two blocks: "adult" was not blocked,
    // activation came after the blocks, and no permission or PIN call slipped in.
    EXPECT_EQ(port.calls, (QStringList{QStringLiteral("block social"), QStringLiteral("block games"),
                                       QStringLiteral("activate")}));
    EXPECT_EQ(port.completedAs, DeviceRole::own);
}

// A tick redraws its own card only, so the other cards keep their delegates
// and the ticked one keeps the keyboard's focus; choosing a role redraws the
// card left and the card chosen.
TEST_F(OnboardingViewModelTest, ATickOrAChoiceChangesOnlyTheCardsItConcerns) {
    port.options = {{QStringLiteral("adult"), 3}, {QStringLiteral("social"), 1}, {QStringLiteral("games"), {}}};
    emit port.changed();
    // Runs one action and returns the rows announced by dataChanged, in the order of the signals.
    // A row announced twice would appear twice, so comparing with {1} also rules out a repeated
    // redraw.
    const auto changedRows = [](QAbstractItemModel* model, const std::function<void()>& act) {
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        act();
        // A reset, an insertion or a removal would make a view rebuild delegates and lose the
        // focus, even if the final values were right.
        EXPECT_TRUE(reset.isEmpty() && inserted.isEmpty() && removed.isEmpty());
        QList<int> rows;
        for (const auto& signal : changed) {
            // The two arguments are the first and last changed index; equal rows mean that one
            // signal covers one card and not a range.
            EXPECT_EQ(signal[0].toModelIndex().row(), signal[1].toModelIndex().row());
            rows << signal[0].toModelIndex().row();
        }
        return rows;
    };
    ValueRowsModel* cards = vm.categoryCards();
    // Fixes the row numbers used below: social is row 1.
    ASSERT_EQ(cards->keys(), (QStringList{"adult", "social", "games"}));
    EXPECT_EQ(changedRows(cards, [&] { vm.toggleCategory(QStringLiteral("social")); }), QList<int>{1});
    EXPECT_TRUE(cards->value(1, QStringLiteral("ticked")).toBool());
    EXPECT_EQ(changedRows(cards, [&] { vm.toggleCategory(QStringLiteral("social")); }), QList<int>{1});
    EXPECT_FALSE(cards->value(1, QStringLiteral("ticked")).toBool());

    // The port's role is own, so row 0 is the card being left and row 1 the one chosen; the kid's
    // card in row 2 must stay silent.
    EXPECT_EQ(changedRows(vm.roleCards(), [&] { vm.selectRole(QStringLiteral("resp")); }), (QList<int>{0, 1}));
    EXPECT_EQ(vm.roleCards()->value(1, QStringLiteral("selected")).toBool(), true);
    EXPECT_EQ(vm.roleCards()->value(0, QStringLiteral("selected")).toBool(), false);
}

TEST_F(OnboardingViewModelTest, GuardianPinStepShowsEveryFailureAndStays) {
    port.role = DeviceRole::resp;
    port.signedInNow = true;
    vm.setPort(nullptr);
    vm.setPort(&port);
    leaveMode();
    ASSERT_EQ(vm.currentStep(), OnboardingStep::pin);
    // The exception's text is Portuguese while the interface is English, so the sentence expected
    // below can only come from the code "service_unavailable".
    port.pinFailure = EnforcementException(QStringLiteral("service_unavailable"), QStringLiteral("Serviço parado."));
    await(vm.submitPinAsync(QStringLiteral("123456")));
    EXPECT_EQ(vm.pinError(), QStringLiteral("Couldn't save the PIN: The protection service isn't available right now."));
    EXPECT_EQ(vm.currentStep(), OnboardingStep::pin);
    EXPECT_FALSE(vm.busy());

    port.pinFailure.reset();
    // A plain runtime error carries no code, so its own text is shown after the prefix, whatever
    // the interface's language.
    port.storeFailure = QStringLiteral("As regras deste aparelho não foram carregadas.");
    await(vm.submitPinAsync(QStringLiteral("123456")));
    EXPECT_EQ(vm.pinError(), QStringLiteral("Couldn't save the PIN: As regras deste aparelho não foram carregadas."));
    EXPECT_EQ(vm.currentStep(), OnboardingStep::pin);

    port.storeFailure.reset();
    // The fake has kept 123456 since the last attempt, because setting it succeeded before the
    // store failed. A second setParentalPin without proof would throw proof_required, so the retry
    // has to get through without the user typing a current PIN.
    await(vm.submitPinAsync(QStringLiteral("123456")));
    EXPECT_EQ(vm.pinError(), QString());
    EXPECT_EQ(vm.currentStep(), OnboardingStep::connect);
}

// Going back to the step once a PIN is kept (an earlier pass, a restart, the
// settings) must still lead on: the current PIN is asked for and sent as proof.
TEST_F(OnboardingViewModelTest, GuardianPinStepReplacesAKeptPinWithTheCurrentOne) {
    port.role = DeviceRole::resp;
    port.signedInNow = true;
    vm.setPort(nullptr);
    vm.setPort(&port);
    leaveMode();
    ASSERT_EQ(vm.currentStep(), OnboardingStep::pin);
    EXPECT_FALSE(vm.pinAsksCurrent());
    await(vm.submitPinAsync(QStringLiteral("123456")));
    ASSERT_EQ(vm.currentStep(), OnboardingStep::connect);
    // The fake does not raise the flag when a PIN is set, so the test plays the part of the saved
    // set. Going back to the step must pick it up without a changed().
    port.ownSetHasPin = true;

    vm.back();
    ASSERT_EQ(vm.currentStep(), OnboardingStep::pin);
    EXPECT_TRUE(vm.pinAsksCurrent());
    // The fake compares 000000 with the kept 123456 and throws proof_invalid, which the step words
    // as a wrong current PIN and not as a failed save.
    await(vm.submitPinAsync(QStringLiteral("654321"), QStringLiteral("000000")));
    EXPECT_EQ(vm.pinError(), QStringLiteral("The current PIN is wrong."));
    EXPECT_EQ(vm.currentStep(), OnboardingStep::pin);
    EXPECT_FALSE(vm.busy());
    await(vm.submitPinAsync(QStringLiteral("654321"), QStringLiteral("123456")));
    EXPECT_EQ(vm.pinError(), QString());
    EXPECT_EQ(vm.currentStep(), OnboardingStep::connect);
    // The new hash is stored after the service accepts the replacement; a store entry in last
    // place shows that the second half ran too.
    EXPECT_EQ(port.calls.last(), QStringLiteral("store $argon2id"));
    EXPECT_TRUE(port.calls.contains(QStringLiteral("setPin 654321 proof 123456")));
}

// The service keeps a PIN this computer's set does not know of (the set was
// not saved): its refusal turns the current-PIN field on instead of a dead end.
TEST_F(OnboardingViewModelTest, GuardianPinStepAsksForTheCurrentPinWhenTheServiceWantsProof) {
    port.role = DeviceRole::resp;
    port.signedInNow = true;
    // The service has a PIN while ownSetHasPin stays false: the two disagree, and the step at
    // first does not ask for the current one.
    port.servicePin = QStringLiteral("111111");
    vm.setPort(nullptr);
    vm.setPort(&port);
    leaveMode();
    ASSERT_FALSE(vm.pinAsksCurrent());
    // Sent without proof, the new PIN meets proof_required. The model treats that code as a
    // question to the user, so the step stays and gains a field.
    await(vm.submitPinAsync(QStringLiteral("222222")));
    EXPECT_TRUE(vm.pinAsksCurrent());
    EXPECT_EQ(vm.pinError(),
              QStringLiteral("This computer already has a PIN. Enter it under \"Current PIN\" to replace it."));
    EXPECT_EQ(vm.currentStep(), OnboardingStep::pin);
    await(vm.submitPinAsync(QStringLiteral("222222"), QStringLiteral("111111")));
    EXPECT_EQ(vm.currentStep(), OnboardingStep::connect);
    // The replacement reached the service itself: 111111 was accepted as proof and gave way to
    // 222222.
    EXPECT_EQ(port.servicePin, QStringLiteral("222222"));
}

TEST_F(OnboardingViewModelTest, ConnectMakesTheFamilyThenTheCodeAndFollowsTheDevice) {
    port.role = DeviceRole::resp;
    port.signedInNow = true;
    vm.setPort(nullptr);
    vm.setPort(&port);
    leaveMode();
    await(vm.submitPinAsync(QStringLiteral("123456")));
    ASSERT_EQ(vm.currentStep(), OnboardingStep::connect);
    EXPECT_EQ(vm.footerLabel(), QStringLiteral("Generate code"));
    EXPECT_EQ(vm.footerTextAction(), QStringLiteral("Do this later"));
    EXPECT_EQ(vm.nameError(QStringLiteral("   ")), QStringLiteral("Tell us who is going to use the device."));
    // A blank name ends the generation with false, the same outcome a failure has, so callers need
    // only the one result.
    EXPECT_FALSE(await(vm.generateAsync(QStringLiteral("   "))));
    // The spaces around the name are trimmed before it is used: the call below reads "invite Ana"
    // and the waiting line says Ana's.
    EXPECT_TRUE(await(vm.generateAsync(QStringLiteral("  Ana "))));
    // The port had no family id, so a family is made first, under a default name in the
    // interface's language.
    EXPECT_TRUE(port.calls.contains(QStringLiteral("family My family")));
    EXPECT_TRUE(port.calls.contains(QStringLiteral("invite Ana")));
    EXPECT_EQ(vm.inviteCode(), QStringLiteral("K7Q2MX"));
    EXPECT_EQ(vm.footerLabel(), QStringLiteral("Finish"));
    EXPECT_TRUE(vm.footerCheck());
    EXPECT_EQ(vm.footerTextAction(), QString());
    EXPECT_EQ(vm.waitingLine(), QStringLiteral("Waiting for Ana's device to join…"));
    FamilyMemberView member;
    // The same id as in the fake's invitation, which is how the member in the list is matched with
    // the invited person.
    member.id = QStringLiteral("m1");
    member.devices.append(DeviceView{});
    // No events are processed before the next check, so the new list has to reach the model within
    // add() itself.
    port.memberSource.add({member});
    EXPECT_EQ(vm.waitingLine(), QStringLiteral("Connected"));
    // An empty list afterwards does not undo the connection: once a device has joined, the step
    // keeps saying so.
    port.memberSource.add({});
    EXPECT_TRUE(vm.joined());
    QSignalSpy done(&vm, &OnboardingViewModel::done);
    vm.primary();
    ASSERT_TRUE(waitUntil([&] { return done.count() >= 1; }));
    EXPECT_EQ(port.completedAs, DeviceRole::resp);
}

// A failed generation says why in the interface's language, clears the
// step's busy and leaves the flow's back and "Do this later" working.
TEST_F(OnboardingViewModelTest, ConnectFailuresAreWordedInTheInterfacesLanguageAndLeaveTheFlowFree) {
    port.role = DeviceRole::resp;
    port.signedInNow = true;
    vm.setPort(nullptr);
    vm.setPort(&port);
    leaveMode();
    await(vm.submitPinAsync(QStringLiteral("123456")));
    ASSERT_EQ(vm.currentStep(), OnboardingStep::connect);
    // One row sets the language, which of the two port calls throws, and the full sentence the
    // step must show.
    struct Case {
        const char* language;
        std::exception_ptr familyFailure;
        std::exception_ptr inviteFailure;
        const char* shown;
    };
    // One exception serves two rows: in Portuguese its own text is shown, in English the sentence
    // is chosen by the code "offline".
    const auto offline = std::make_exception_ptr(AuthFailure(
        QStringLiteral("Para criar uma família é preciso estar conectado à internet."), QStringLiteral("offline")));
    const Case cases[] = {
        {"en", nullptr, offline,
         "Couldn't generate the invite: You need an internet connection for this. Your rules keep working on this "
         "device."},
        {"pt", nullptr, offline,
         "Não foi possível gerar o convite: Para criar uma família é preciso estar conectado à internet."},
        {"en", nullptr, std::make_exception_ptr(AuthFailure(QStringLiteral("x"), QStringLiteral("local_mode"))),
         "Couldn't generate the invite: Connect the app to the cloud to generate a code."},
        // The stored family id could not be read.
        {"en", std::make_exception_ptr(std::runtime_error("database disk image is malformed")), nullptr,
         "Couldn't generate the invite: Something went wrong. Try again."},
    };
    for (const Case& c : cases) {
        l10n::L10n::instance()->setLocale(QString::fromLatin1(c.language));
        // Both are assigned on each pass, null included, so a failure from the row before cannot
        // leak into the next one.
        port.familyFailure = c.familyFailure;
        port.inviteFailure = c.inviteFailure;
        EXPECT_FALSE(await(vm.generateAsync(QStringLiteral("Ana"))));
        EXPECT_EQ(vm.connectError(), QString::fromUtf8(c.shown));
        // Checked inside the loop because a busy flag left on by one failure would stand in the
        // way of the next attempt.
        EXPECT_FALSE(vm.connectBusy());
        EXPECT_FALSE(vm.busy());
        EXPECT_EQ(vm.footerTextAction(), QString::fromLatin1(c.language) == QStringLiteral("pt")
                                             ? QStringLiteral("Fazer isso depois")
                                             : QStringLiteral("Do this later"));
    }
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    vm.back();
    EXPECT_EQ(vm.currentStep(), OnboardingStep::pin);
}

// The invitation, its watch and its busy belong to the step: while a code is
// made the flow's back still works, and leaving the step drops the code, the
// answer still on its way and the watch; coming back starts afresh.
TEST_F(OnboardingViewModelTest, TheConnectStepsInvitationEndsWithTheStep) {
    port.role = DeviceRole::resp;
    port.signedInNow = true;
    vm.setPort(nullptr);
    vm.setPort(&port);
    leaveMode();
    await(vm.submitPinAsync(QStringLiteral("123456")));
    ASSERT_EQ(vm.currentStep(), OnboardingStep::connect);
    EXPECT_TRUE(await(vm.generateAsync(QStringLiteral("Ana"))));
    ASSERT_EQ(vm.inviteCode(), QStringLiteral("K7Q2MX"));
    // The only listener is the model's watch for the invited device, begun once the code exists.
    EXPECT_EQ(port.memberSource.listenerCount(), 1);

    vm.back();
    ASSERT_EQ(vm.currentStep(), OnboardingStep::pin);
    EXPECT_EQ(port.memberSource.listenerCount(), 0);
    // The fake would demand proof for a PIN it already keeps; clearing it lets the same submission
    // lead on to the connect step again.
    port.servicePin.reset();
    await(vm.submitPinAsync(QStringLiteral("123456")));
    ASSERT_EQ(vm.currentStep(), OnboardingStep::connect);
    EXPECT_FALSE(vm.hasInvite());
    EXPECT_EQ(vm.footerLabel(), QStringLiteral("Generate code"));
    EXPECT_EQ(vm.inviteCode(), QString());

    // A generation under way: the flow is not busy, and back leaves at once;
    // its code, arriving later, is not shown on the step opened afresh.
    port.inviteGate = platform::Completer<void>::create();
    // Started without awaiting: the invitation is held at the gate, which opens only further down,
    // so waiting here would not end.
    vm.generate(QStringLiteral("Bia"));
    EXPECT_TRUE(vm.connectBusy());
    EXPECT_FALSE(vm.busy());
    vm.back();
    ASSERT_EQ(vm.currentStep(), OnboardingStep::pin);
    port.servicePin.reset();
    await(vm.submitPinAsync(QStringLiteral("123456")));
    ASSERT_EQ(vm.currentStep(), OnboardingStep::connect);
    // The held invitation now returns a code for a step that has been left and opened again. The
    // model has to tell the old request from the new visit and drop the answer.
    port.inviteGate->complete();
    QCoreApplication::processEvents();
    EXPECT_FALSE(vm.hasInvite());
    EXPECT_FALSE(vm.connectBusy());
    EXPECT_EQ(vm.connectError(), QString());
}

TEST_F(OnboardingViewModelTest, GuardianSignedOutSkipsTheAccountStepGoingBackOnceSignedIn) {
    port.role = DeviceRole::resp;
    vm.setPort(nullptr);
    vm.setPort(&port);
    leaveMode();
    ASSERT_EQ(vm.currentStep(), OnboardingStep::account);
    EXPECT_FALSE(vm.headerVisible());
    EXPECT_TRUE(vm.accountUrl().endsWith(QStringLiteral("SignUpScreen.qml")));
    vm.accountSwap();
    EXPECT_TRUE(vm.accountUrl().endsWith(QStringLiteral("SignInScreen.qml")));
    // No changed() is emitted, so accountDone() has to lead on by itself once the sign-in has
    // happened.
    port.signedInNow = true;
    vm.accountDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(vm.currentStep(), OnboardingStep::pin);
    // The account step still counts after the sign-in, so the PIN is step 3 of 4 and the total
    // does not shrink halfway.
    EXPECT_EQ(vm.progressLabel(), QStringLiteral("03/04"));
    // Back passes over the account step, since a signed-in guardian has nothing left to do there.
    vm.back();
    EXPECT_EQ(vm.currentStep(), OnboardingStep::mode);
}

}  // namespace
}  // namespace murvello
