// The settings pages' decisions: the friction the own set asks for, the
// protection rows' details, the exit guard, the deletion and suggestion flows,
// over a scripted port and an in-memory own rule set.

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/auth/auth_failure.h"
#include "features/settings/settings_presentation.h"
#include "features/settings/settings_view_models.h"
#include "l10n/l10n.h"
#include "settings_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using namespace murvello::settings;

// Passed straight to the presentation functions, so both languages can be checked side by side
// without touching the shared locale.
const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsPt kPt;

class EnglishTexts : public ::testing::Test {
protected:
    // The view models take their language from one shared instance. Setting it before every test
    // keeps a switch to Portuguese in one test from reaching the next.
    void SetUp() override { l10n::L10n::instance()->setLocale(QStringLiteral("en")); }
};

// Checks how a stored document becomes the friction shown: its type, the wait in seconds and
// whether the set is parental.
TEST(SettingsPresentation, EffectiveFrictionFollowsTheOwnSet) {
    struct Case {
        std::optional<RuleSetDocument> document;
        FrictionType effective;
        std::int64_t seconds;
        bool parental;
    };
    // A missing wait falls back to 30 seconds, also when there is no document. Under a parental
    // set the type becomes pin but the stored wait is kept: delay with 900 gives pin with 900.
    const std::vector<Case> cases = {
        {std::nullopt, FrictionType::none, 30, false},
        {ownDocument({FrictionType::delay, std::nullopt}), FrictionType::delay, 30, false},
        {ownDocument({FrictionType::delay, 300}), FrictionType::delay, 300, false},
        {ownDocument({FrictionType::pin, std::nullopt}), FrictionType::pin, 30, false},
        // A parental set asks for the PIN whatever it stores.
        {ownDocument({FrictionType::delay, 900}, RuleSetMode::parental), FrictionType::pin, 900, true},
        {ownDocument({FrictionType::none, std::nullopt}, RuleSetMode::parental), FrictionType::pin, 30, true},
    };
    for (const Case& c : cases) {
        const FrictionChoice choice = frictionChoiceOf(c.document);
        EXPECT_EQ(choice.effective, c.effective);
        EXPECT_EQ(choice.seconds, c.seconds);
        EXPECT_EQ(choice.parental, c.parental);
    }
    EXPECT_EQ(frictionHint(kEn, FrictionType::none), "Pausing takes effect immediately. Good for starting out.");
    EXPECT_EQ(frictionHint(kEn, FrictionType::pin), "Only someone with the PIN can pause.");
    // A delay has no hint of its own, so the text is empty rather than missing.
    EXPECT_EQ(frictionHint(kEn, FrictionType::delay), "");
}

TEST(SettingsPresentation, ProtectionRowDetails) {
    Capabilities three;
    // Three of the flags are on, hence "3 of 5"; a default Capabilities has none on and reads as
    // 0.
    three.canBlockApps = three.canBlockDomains = three.survivesReboot = true;
    EXPECT_EQ(coverageDetail(kEn, three)->text, "3 of 5");
    EXPECT_EQ(coverageDetail(kPt, Capabilities{})->text, "0 de 5");
    // Unknown coverage gives no detail at all, which differs from a known coverage of zero.
    EXPECT_FALSE(coverageDetail(kEn, std::nullopt));

    using P = EnforcementPermission;
    using S = PermissionState;
    struct Case {
        std::map<P, S> states;
        QString en;
        QString pt;
        ui::StatusTone tone;
    };
    // Denied and permanently denied count as pending; granted and not applicable do not. The last
    // row has one of each refusal and one grant, so it reads "2 pending". An empty map has nothing
    // pending and counts as all granted.
    const std::vector<Case> cases = {
        {{}, "all granted", "tudo concedido", ui::StatusTone::positive},
        {{{P::windowsService, S::granted}, {P::vpn, S::notApplicable}}, "all granted", "tudo concedido",
         ui::StatusTone::positive},
        {{{P::windowsService, S::denied}, {P::vpn, S::notApplicable}}, "1 pending", "1 pendente",
         ui::StatusTone::caution},
        {{{P::windowsService, S::denied}, {P::usageStats, S::permanentlyDenied}, {P::overlay, S::granted}},
         "2 pending", "2 pendentes", ui::StatusTone::caution},
    };
    for (const Case& c : cases) {
        const auto en = permissionsDetail(kEn, PermissionStatus{c.states});
        EXPECT_EQ(en->text, c.en);
        EXPECT_EQ(en->tone, c.tone);
        EXPECT_EQ(permissionsDetail(kPt, PermissionStatus{c.states})->text, c.pt);
    }
    // An unread status must not be taken for "all granted": no status means no detail.
    EXPECT_FALSE(permissionsDetail(kEn, std::nullopt));

    // The administrator row: absent or not applicable hides it; off cannot be tapped.
    EXPECT_FALSE(adminDetail(kEn, PermissionStatus{{{P::windowsService, S::granted}}}));
    EXPECT_FALSE(adminDetail(kEn, PermissionStatus{{{P::deviceAdmin, S::notApplicable}}}));
    EXPECT_EQ(adminDetail(kEn, PermissionStatus{{{P::deviceAdmin, S::denied}}})->text, "Off");
    // A denied administrator right still shows its row, as "Off", while adminGranted() stays false
    // for it.
    EXPECT_FALSE(adminGranted(PermissionStatus{{{P::deviceAdmin, S::denied}}}));
    EXPECT_EQ(adminDetail(kPt, PermissionStatus{{{P::deviceAdmin, S::granted}}})->text, "Ativo");
    EXPECT_TRUE(adminGranted(PermissionStatus{{{P::deviceAdmin, S::granted}}}));

    // The family's count has its own zero form.
    const std::vector<std::tuple<int, QString, QString>> family = {
        {0, "set up", "configurar"}, {1, "1 device", "1 aparelho"}, {4, "4 devices", "4 aparelhos"}};
    // One device takes the singular and four the plural, while zero becomes an invitation to set
    // the family up instead of "0 devices".
    for (const auto& [devices, en, pt] : family) {
        EXPECT_EQ(familyDetail(kEn, devices).text, en);
        EXPECT_EQ(familyDetail(kPt, devices).text, pt);
    }
    // The label joins title and detail with a colon; without a detail the title stands alone, with
    // no colon left hanging.
    EXPECT_EQ(rowLabel(kEn, "Permissions", permissionsDetail(kEn, PermissionStatus{})), "Permissions: all granted");
    EXPECT_EQ(rowLabel(kEn, "What this device covers", std::nullopt), "What this device covers");
}

// Leaving is allowed under one lock value alone. An undetermined lock refuses as a supervised one
// does, but with its own title, so a check that has not finished never lets anyone out.
TEST(SettingsPresentation, ExitGuardOfEachLock) {
    EXPECT_TRUE(exitGuardOf(kEn, AccountExitLock::liberado).allowed);
    const ExitGuard supervised = exitGuardOf(kEn, AccountExitLock::supervisionado);
    EXPECT_FALSE(supervised.allowed);
    EXPECT_EQ(supervised.title, "This device is supervised");
    const ExitGuard undetermined = exitGuardOf(kPt, AccountExitLock::indeterminado);
    EXPECT_FALSE(undetermined.allowed);
    EXPECT_EQ(undetermined.title, "Ainda conferindo este aparelho");
}

TEST(SettingsPresentation, DeletionTexts) {
    // The function works on the text form of the failure, "AuthFailure(code): message". The code
    // delete_proof_failed marks a message that may be shown, and the Portuguese wording is turned
    // into the interface's language.
    EXPECT_EQ(deletionErrorText(kEn, AuthFailure(QStringLiteral("Senha incorreta."),
                                                 QStringLiteral("delete_proof_failed")).toString()),
              "Wrong password.");
    // The message is built by the same helper that words it elsewhere, so the recognised sentence
    // and the produced one are compared without a second copy here.
    EXPECT_EQ(deletionErrorText(kEn, AuthFailure(deleteProofFailureMessage(QStringLiteral("a@b.example")),
                                                 QStringLiteral("delete_proof_failed")).toString()),
              "The e-mail you typed is not this account's.");
    // Extra spaces after the colon are dropped, and the Portuguese interface shows the sentence as
    // it is.
    EXPECT_EQ(deletionErrorText(kPt, QStringLiteral("AuthFailure(delete_proof_failed):   O e-mail digitado não "
                                                    "confere com o desta conta.")),
              "O e-mail digitado não confere com o desta conta.");
    // Any other code falls to the generic text: with 500, the server's own words must not appear.
    EXPECT_EQ(deletionErrorText(kEn, QStringLiteral("AuthFailure(500): Falha no servidor.")),
              kEn.text("settingsDeleteGenericFailure"));
    // One device needs "is" and a singular noun, three need "are". In Portuguese zero is given the
    // plural form here.
    EXPECT_TRUE(supervisedDevicesBody(kEn, 1).startsWith("There is still 1 supervised device"));
    EXPECT_TRUE(supervisedDevicesBody(kEn, 3).startsWith("There are still 3 supervised devices"));
    EXPECT_TRUE(supervisedDevicesBody(kPt, 0).startsWith("Ainda há 0 aparelhos supervisionados"));
    // The English list names the credit Breath.
    EXPECT_EQ(kEn.text("settingsDeleteGoesDevice"), "On this device: your Breath, your tasks and your focus sessions");
}

TEST(SettingsPresentation, AccountLetterAndLines) {
    // The name comes first, then the e-mail, then "?". So "bia" gives B although the address
    // starts with a, a name of blanks falls through to the address, and the letter is upper-cased
    // with its accent.
    const std::vector<std::pair<AccountProfile, QString>> cases = {
        {{"u", "ana@example.com", QStringLiteral("bia")}, "B"},
        {{"u", "ana@example.com", QStringLiteral("   ")}, "A"},
        {{"u", "ana@example.com", std::nullopt}, "A"},
        {{"u", "", std::nullopt}, "?"},
        {{"u", "", QStringLiteral("élan")}, "É"},
        // A letter with a combining accent is one grapheme.
        {{"u", "", QStringLiteral("e\u0301va")}, QStringLiteral("E\u0301")},
    };
    for (const auto& [account, letter] : cases) EXPECT_EQ(accountInitial(account), letter);

    // The present moment is passed in, so "5 minutes ago" comes from a difference of exactly 300
    // seconds and not from the machine's clock.
    const QDateTime now(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(syncLine(kEn, SyncStatus{}, now), "this device only");
    SyncStatus synced;
    synced.lastSyncAt = now.addSecs(-5 * 60);
    EXPECT_EQ(syncLine(kEn, synced, now), "synced 5 minutes ago");
    // An unknown version is shown as a dash, so the line is never empty.
    EXPECT_EQ(versionLine(kEn, std::nullopt), "—");
    EXPECT_EQ(versionLine(kPt, platform::AppVersion{"158", "0.3.2"}), "Versão 0.3.2 (158)");
}

TEST(SettingsPresentation, FeedbackDraftAndLimit) {
    // A title of blanks gives no draft, even though the comment has text.
    EXPECT_FALSE(feedbackDraft(QStringLiteral("   "), QStringLiteral("x"), true));
    const auto titled = feedbackDraft(QStringLiteral("  Dark mode  "), QStringLiteral("  please "), true);
    EXPECT_EQ(titled->title, "Dark mode");
    EXPECT_EQ(titled->body, "please");
    // With comments switched off the body is emptied, whatever was passed for it.
    EXPECT_EQ(feedbackDraft(QStringLiteral("Report"), QStringLiteral("ignored"), false)->body, "");

    // Counted and cut by grapheme: an emoji of two code units counts once.
    const QString emoji = QStringLiteral("\U0001F600");
    EXPECT_EQ(graphemeCount(emoji.repeated(3)), 3);
    // 501 emoji take 1002 code units. Cutting to 500 graphemes keeps 1000 units and never splits a
    // pair, which a cut by code units at an odd place would do.
    const QString longText = emoji.repeated(501);
    EXPECT_EQ(graphemeCount(leftGraphemes(longText, kCommentLimit)), 500);
    // A text below the limit comes back unchanged.
    EXPECT_EQ(leftGraphemes(QStringLiteral("abc"), kCommentLimit), "abc");
}

// --- The friction chooser over the own rule set ----------------------------------

class FrictionSectionTest : public EnglishTexts {
protected:
    // Applies a friction and returns the messages the model emitted meanwhile. The spy is attached
    // before the call so that nothing is missed, and an empty list means that nothing was
    // announced.
    QStringList apply(FrictionSectionModel& model, Friction friction) {
        QSignalSpy messages(&model, &FrictionSectionModel::message);
        await(model.apply(friction));
        QStringList out;
        for (const auto& m : messages) out << m.at(0).toString();
        return out;
    }
};

TEST_F(FrictionSectionTest, ControlsWaitForTheOwnSetAndAChangeIsAnnouncedOnlyWhenSaved) {
    // Before the set has a value nothing is live, and nothing is announced.
    OwnRuleSet empty(std::nullopt);
    FrictionSectionModel idle;
    idle.setController(empty.controller.get());
    // There is no state to wait for when the load fails, so the test just gives the event loop a
    // moment before checking that the controls are still off.
    QTest::qWait(20);
    EXPECT_FALSE(idle.controlsEnabled());
    EXPECT_EQ(idle.selectedType(), FrictionSectionModel::FrictionKind::NoFriction);
    // The model itself ignores the change; it does not rely on the page having disabled its pills.
    EXPECT_TRUE(apply(idle, {FrictionType::delay, 300}).isEmpty());
    EXPECT_TRUE(empty.repository->saves.empty());

    OwnRuleSet own(ownDocument({FrictionType::none, std::nullopt}));
    FrictionSectionModel model;
    model.setController(own.controller.get());
    // Enabled controls show that the document has arrived. Applying earlier would be ignored, as
    // in the first half of the test.
    ASSERT_TRUE(waitUntil([&] { return model.controlsEnabled(); }));
    EXPECT_EQ(apply(model, {FrictionType::delay, 300}), QStringList{"Friction updated"});
    ASSERT_EQ(own.repository->saves.size(), 1u);
    EXPECT_EQ(own.repository->saves.back().friction.seconds, 300);
    EXPECT_EQ(model.selectedType(), FrictionSectionModel::FrictionKind::Delay);
    EXPECT_EQ(model.delayTitle(), "5 minutes wait");

    // The selected choice again is a new version, announced too.
    EXPECT_EQ(apply(model, {FrictionType::delay, 300}), QStringList{"Friction updated"});
    // Two saves prove that equal values are not skipped.
    EXPECT_EQ(own.repository->saves.size(), 2u);

    // A refused save is caught: the failure text, and the previous friction back.
    own.repository->refuseSave = true;
    EXPECT_EQ(apply(model, {FrictionType::pin, std::nullopt}),
              QStringList{"Couldn't save right now. Try again."});
    // pin was asked for and refused, so the selection must be the delay saved before it, and the
    // controls must be usable for another try.
    EXPECT_EQ(model.selectedType(), FrictionSectionModel::FrictionKind::Delay);
    EXPECT_TRUE(model.controlsEnabled());
}

TEST_F(FrictionSectionTest, ParentalSetShowsThePinAndLocksTheChoices) {
    OwnRuleSet own(ownDocument({FrictionType::delay, 60}, RuleSetMode::parental));
    FrictionSectionModel model;
    model.setController(own.controller.get());
    // Waits for ready() and not for controlsEnabled(), which stays false for a parental set and
    // would run into the timeout.
    ASSERT_TRUE(waitUntil([&] { return model.ready(); }));
    EXPECT_TRUE(model.parental());
    EXPECT_FALSE(model.controlsEnabled());
    // The stored delay of 60 is not what is shown: the parental mode makes the PIN the selected
    // type.
    EXPECT_EQ(model.selectedType(), FrictionSectionModel::FrictionKind::Pin);
    EXPECT_EQ(model.hint(), "Only someone with the PIN can pause.");
    // Even a direct call is dropped without a message, so the lock does not depend on the disabled
    // chips.
    EXPECT_TRUE(apply(model, {FrictionType::none, std::nullopt}).isEmpty());
    EXPECT_TRUE(own.repository->saves.empty());
}

TEST_F(FrictionSectionTest, DelayWithoutSecondsOffersThirtySeconds) {
    OwnRuleSet own(ownDocument({FrictionType::delay, std::nullopt}));
    FrictionSectionModel model;
    model.setController(own.controller.get());
    ASSERT_TRUE(waitUntil([&] { return model.ready(); }));
    // The document says delay but gives no wait; the model uses 30 seconds, which is also the
    // first pill, so a pill is selected.
    EXPECT_EQ(model.delayTitle(), "30 seconds wait");
    const ValueRowsModel* choices = model.choices();
    // The keys are the waits in seconds and the labels are worded from them: 1800 becomes "30
    // minutes".
    ASSERT_EQ(choices->keys(), (QStringList{"30", "60", "300", "900", "1800"}));
    EXPECT_TRUE(choices->value(0, "selected").toBool());
    EXPECT_EQ(choices->value(4, "label").toString(), "30 minutes");
}

// Another waiting time redraws the pill left and the pill chosen, nothing else,
// so the pills keep their delegates and the keyboard's focus.
TEST_F(FrictionSectionTest, AnotherWaitChangesOnlyTheTwoPillsItConcerns) {
    OwnRuleSet own(ownDocument({FrictionType::delay, 60}));
    FrictionSectionModel model;
    model.setController(own.controller.get());
    ASSERT_TRUE(waitUntil([&] { return model.controlsEnabled(); }));
    ValueRowsModel* choices = model.choices();
    EXPECT_TRUE(choices->value(1, "selected").toBool());
    // The spies are attached after the first document has filled the rows, so they count what the
    // new choice changes and not the initial fill.
    QSignalSpy changed(choices, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(choices, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(choices, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(choices, &QAbstractItemModel::rowsRemoved);
    EXPECT_EQ(apply(model, {FrictionType::delay, 900}), QStringList{"Friction updated"});
    QList<int> rows;
    for (const auto& signal : changed) {
        // First and last row of a signal must match. One range over rows 1 to 3 would redraw the
        // 300-second pill between them as well.
        EXPECT_EQ(signal[0].toModelIndex().row(), signal[1].toModelIndex().row());
        rows << signal[0].toModelIndex().row();
    }
    // The keys are 30, 60, 300, 900 and 1800, so leaving 60 touches row 1 and choosing 900 touches
    // row 3, in that order.
    EXPECT_EQ(rows, (QList<int>{1, 3}));
    EXPECT_TRUE(choices->value(3, "selected").toBool());
    EXPECT_FALSE(choices->value(1, "selected").toBool());
    // A reset, or removing and inserting rows, would rebuild the delegates and lose the focus even
    // if the final values were right.
    EXPECT_TRUE(reset.isEmpty() && inserted.isEmpty() && removed.isEmpty());
}

// --- The settings page, the deletion page and the suggestion sheet ---------------

class SettingsFlowTest : public EnglishTexts {
protected:
    // A member of the fixture, so it outlives the view models that the tests create locally and
    // point at it.
    FakeSettingsPort port;
};

// signOut() only asks: it emits either the refusal or the question, and the session ends in
// confirmSignOutAsync().
TEST_F(SettingsFlowTest, SignOutPassesTheExitGuardFirst) {
    port.profile = AccountProfile{"u1", "ana@example.com", std::nullopt};
    SettingsViewModel vm;
    vm.setPort(&port);
    QSignalSpy refused(&vm, &SettingsViewModel::guardRefused);
    QSignalSpy ask(&vm, &SettingsViewModel::askSignOut);

    port.lock = AccountExitLock::supervisionado;
    vm.signOut();
    // Not yet knowing the lock must refuse just as supervision does. No publish() is needed,
    // because the lock is read on each call.
    port.lock = AccountExitLock::indeterminado;
    vm.signOut();
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused[0].at(0).toString(), "This device is supervised");
    EXPECT_EQ(refused[1].at(0).toString(), "Still checking this device");
    EXPECT_EQ(ask.size(), 0);

    port.lock = AccountExitLock::liberado;
    vm.signOut();
    EXPECT_EQ(ask.size(), 1);
    // The fake drops the profile, so the view model must end up with no account and not in a
    // loading state.
    await(vm.confirmSignOutAsync());
    EXPECT_EQ(port.signOuts, 1);
    EXPECT_EQ(vm.accountState(), SettingsViewModel::AccountState::NoAccount);
    EXPECT_FALSE(vm.signedIn());
}

// The sync service words its notes in Portuguese: the account page reads them
// in the interface's language.
TEST_F(SettingsFlowTest, SyncNotesInTheInterfacesLanguage) {
    // Known sentences are matched and reworded. The failure note carries a changing detail, so it
    // is recognised without its tail and the detail is left out. A note that is not known is shown
    // as it came.
    const std::pair<const char*, const char*> cases[] = {
        {"Crie uma família para sincronizar este aparelho.", "Create a family to sync this device."},
        {"Sem conexão agora. Suas regras continuam valendo neste aparelho.",
         "No connection right now. Your rules keep working on this device."},
        {"A sincronização falhou (falha). Tentaremos de novo em instantes. Detalhe: NetworkError",
         "Sync failed. We'll try again shortly."},
        {"Outra nota.", "Outra nota."},
    };
    for (const auto& [raw, shown] : cases) {
        port.sync.message = QString::fromUtf8(raw);
        // A new view model for each note reads the message from the start, so no notification has
        // to be sent.
        SettingsViewModel vm;
        vm.setPort(&port);
        EXPECT_EQ(vm.syncMessage(), QString::fromUtf8(shown)) << raw;
    }
}

// Signing out wipes the progress kept only here: the question counts it.
TEST_F(SettingsFlowTest, SignOutSaysWhatItErasesWhenTheProgressIsKeptOnlyHere) {
    port.profile = AccountProfile{"u1", "ana@example.com", std::nullopt};
    port.wipeCounts = AccountWipeCounts{3, 1};
    port.balance = 25;
    SettingsViewModel vm;
    vm.setPort(&port);
    QSignalSpy ask(&vm, &SettingsViewModel::askSignOut);
    // The counts are fetched by a task before the question is asked, so every change to them below
    // needs another signOut() for the body to follow. The fake answers at once, which is why the
    // signal can be checked without waiting.
    vm.signOut();
    ASSERT_EQ(ask.size(), 1);
    const QString rules =
        QStringLiteral("Rules keep working on this device, but you won't get changes until you sign in again.");
    // Parts are joined as a list with one "and" at the end, and a count of 1 takes the singular "1
    // focus session".
    EXPECT_EQ(vm.signOutBody(), rules + QStringLiteral("\n\nYour progress is kept only on this device, and signing out "
                                                       "erases 3 tasks, 25 min of Breath and 1 focus session."));
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    // Zero parts are left out: with one task, no sessions and no balance the sentence names the
    // task alone.
    port.wipeCounts = AccountWipeCounts{1, 0};
    port.balance = 0;
    vm.signOut();
    EXPECT_TRUE(vm.signOutBody().endsWith(
        QStringLiteral("Seu progresso está guardado só neste aparelho, e sair apaga 1 tarefa.")));
    // Restored at once, because the remaining checks compare with the English rules line.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    // Nothing to lose, or kept in the account: the rules line alone.
    port.wipeCounts = AccountWipeCounts{};
    vm.signOut();
    EXPECT_EQ(vm.signOutBody(), rules);
    port.wipeCounts = AccountWipeCounts{3, 1};
    // The counts are above zero again, but with cloud sync on the progress is kept in the account,
    // so nothing is said to be erased.
    port.cloud = true;
    vm.signOut();
    EXPECT_EQ(vm.signOutBody(), rules);
    // Five questions were asked and none confirmed, so the port must have seen no sign-out.
    EXPECT_EQ(port.signOuts, 0);
}

TEST_F(SettingsFlowTest, RoleThemeAndLines) {
    SettingsViewModel vm;
    vm.setPort(&port);
    QSignalSpy askRole(&vm, &SettingsViewModel::askRole);
    // `own` is the port's current role, so tapping it must not raise a question.
    vm.tapRole(QStringLiteral("own"));
    EXPECT_EQ(askRole.size(), 0);
    vm.tapRole(QStringLiteral("resp"));
    ASSERT_EQ(askRole.size(), 1);
    // The second argument of the signal is the dialog's title. At this point the port has not been
    // told of any role.
    EXPECT_EQ(askRole[0].at(1).toString(), "Switch to Guardian?");
    EXPECT_TRUE(port.roles.empty());
    vm.confirmRole(QStringLiteral("resp"));
    // The fake's task finishes without suspending, so the role is recorded by the time
    // confirmRole() returns.
    EXPECT_EQ(port.roles, std::vector<DeviceRole>{DeviceRole::resp});

    vm.selectTheme(QStringLiteral("dark"));
    EXPECT_EQ(vm.themeMode(), "dark");
    EXPECT_EQ(vm.versionLine(), "—");
    // The fields are changed without publish(): these lines are worked out when read, so they
    // follow the port directly.
    port.version = platform::AppVersion{"158", "0.3.2"};
    EXPECT_EQ(vm.versionLine(), "Version 0.3.2 (158)");
    port.profile = AccountProfile{"u1", "ana@example.com", QStringLiteral("Ana")};
    EXPECT_EQ(vm.syncLine(), "this device only");
    EXPECT_EQ(vm.initial(), "A");
    EXPECT_EQ(vm.title(), "Account");
    // The same view model serves both variants of the page; the flag switches its title from
    // "Account" to "You".
    vm.setAccountTab(false);
    EXPECT_EQ(vm.title(), "You");
}

// Runs one view model through refusal, three kinds of failure and success, so it also checks that
// an outcome clears what the previous one left behind.
TEST_F(SettingsFlowTest, DeletionOutcomes) {
    port.profile = AccountProfile{"u1", "ana@example.com", std::nullopt};
    DeleteAccountViewModel vm;
    vm.setPort(&port);
    // Blanks count as no proof, yet a proof with text in it is not trimmed, as the last check
    // shows.
    EXPECT_EQ(vm.validateProof(QStringLiteral("   ")), "Type it to confirm it is you.");
    EXPECT_EQ(vm.validateProof(QStringLiteral("x")), "");

    QSignalSpy refused(&vm, &DeleteAccountViewModel::guardRefused);
    QSignalSpy confirm(&vm, &DeleteAccountViewModel::askConfirm);
    port.lock = AccountExitLock::supervisionado;
    // start() passes the same exit guard as signing out, so a supervised device is refused before
    // the confirmation is asked.
    vm.start();
    EXPECT_EQ(refused.size(), 1);
    EXPECT_EQ(confirm.size(), 0);
    port.lock = AccountExitLock::liberado;
    vm.start();
    EXPECT_EQ(confirm.size(), 1);

    // This exception carries the number of supervised devices, which leads to a state of its own
    // and a body in the singular for 1.
    port.deleteFailure = std::make_exception_ptr(AccountDeletionRefused(1));
    await(vm.confirmAsync(QStringLiteral("secret")));
    EXPECT_TRUE(vm.supervised());
    EXPECT_TRUE(vm.supervisedBody().startsWith("There is still 1 supervised device"));

    port.deleteFailure = std::make_exception_ptr(
        AuthFailure(QStringLiteral("Senha incorreta."), QStringLiteral("delete_proof_failed")));
    await(vm.confirmAsync(QStringLiteral(" secret ")));
    // A wrong password is a different outcome, so the supervised state must be gone and the error
    // text shown in its place. The form must also be free for another attempt.
    EXPECT_FALSE(vm.supervised());
    EXPECT_EQ(vm.errorMessage(), "Wrong password.");
    EXPECT_FALSE(vm.busy());

    // A failure of an unknown type shows the generic text and not the exception's own words.
    port.deleteFailure = std::make_exception_ptr(std::runtime_error("rede fora"));
    await(vm.confirmAsync(QStringLiteral("secret")));
    EXPECT_EQ(vm.errorMessage(), l10n::L10n::instance()->catalogue().text("settingsDeleteGenericFailure"));

    port.deleteFailure = nullptr;
    QSignalSpy done(&vm, &DeleteAccountViewModel::done);
    await(vm.confirmAsync(QStringLiteral("secret")));
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(vm.errorMessage(), "");
    // The proof goes as typed, spaces included.
    EXPECT_EQ(port.deletions[1], " secret ");
}

TEST_F(SettingsFlowTest, AccountWithoutPasswordIsAskedForItsEmail) {
    port.profile = AccountProfile{"u1", "ana@example.com", std::nullopt};
    // Without a password the account's address is the proof, and the help line shows which address
    // to type. With a password there is no help line.
    port.password = false;
    DeleteAccountViewModel vm;
    vm.setPort(&port);
    EXPECT_EQ(vm.fieldLabel(), "Your email");
    EXPECT_EQ(vm.fieldHelp(), "ana@example.com");
    port.password = true;
    EXPECT_EQ(vm.fieldLabel(), "Your password");
    EXPECT_EQ(vm.fieldHelp(), "");
}

TEST_F(SettingsFlowTest, FeedbackSendsTrimmedAndShowsFailures) {
    FeedbackViewModel vm;
    vm.setPort(&port);
    vm.setWithComment(true);
    EXPECT_EQ(vm.validateTitle(QStringLiteral("  ")), "Write at least a title.");
    // The accented letter counts once, so the counter shows 5 out of the limit of 500.
    EXPECT_EQ(vm.counter(QStringLiteral("héllo")), "5/500");

    port.feedbackFailure = std::make_exception_ptr(
        AuthFailure(QStringLiteral("Entre na sua conta para mandar uma sugestão."), QStringLiteral("no_session")));
    QSignalSpy sent(&vm, &FeedbackViewModel::sent);
    // The failure is caught inside the view model, so awaiting it does not throw. The text is
    // translated and put after "Could not send:", and the sent signal stays silent.
    await(vm.sendAsync(QStringLiteral("Title"), QString()));
    EXPECT_EQ(vm.errorMessage(), "Could not send: Sign in to your account to send a suggestion.");
    EXPECT_EQ(sent.size(), 0);

    port.feedbackFailure = nullptr;
    await(vm.sendAsync(QStringLiteral("  Block by place "), QStringLiteral(" at campus  ")));
    EXPECT_EQ(sent.size(), 1);
    // A successful send also clears the message left by the failed one.
    EXPECT_EQ(vm.errorMessage(), "");
    // The first attempt failed before the fake stored it, so the trimmed suggestion is the sole
    // entry.
    ASSERT_EQ(port.feedback.size(), 1u);
    EXPECT_EQ(port.feedback[0].first, "Block by place");
    EXPECT_EQ(port.feedback[0].second, "at campus");

    vm.setWithComment(false);
    await(vm.sendAsync(QStringLiteral("Report"), QStringLiteral("dropped")));
    // The comment was filled in, but with comments off it must not be sent.
    EXPECT_EQ(port.feedback[1].second, "");
}

// A suggestion that fails after the sheet was closed and opened again: the
// new opening is neither busy nor shows the earlier failure.
TEST_F(SettingsFlowTest, FeedbackOfAnEarlierOpeningLeavesTheNextOneClean) {
    FeedbackViewModel vm;
    vm.setPort(&port);
    // The gate holds the first send halfway, which makes it possible to close and reopen the sheet
    // while it is still running.
    port.feedbackGate = platform::Completer<void>::create();
    port.feedbackFailure = std::make_exception_ptr(std::runtime_error("offline"));
    QSignalSpy sent(&vm, &FeedbackViewModel::sent);
    auto sending = vm.sendAsync(QStringLiteral("Title"), QString());
    // The task has run up to the gate and is suspended there; were it already finished, the rest
    // of the test would prove nothing.
    ASSERT_FALSE(sending.isReady());
    EXPECT_TRUE(vm.busy());
    vm.sheetClosed();
    vm.sheetOpened();
    // The first send is still pending here, so being busy must belong to one opening of the sheet
    // and not to the view model as a whole.
    EXPECT_FALSE(vm.busy());
    // Resumes the first send, which now fails. Its result belongs to an opening that is over, so
    // it must neither set an error nor touch the busy state of the new one.
    port.feedbackGate->complete();
    await(std::move(sending));
    EXPECT_EQ(vm.errorMessage(), "");
    EXPECT_FALSE(vm.busy());
    EXPECT_EQ(sent.size(), 0);
}

}  // namespace
}  // namespace murvello::testing
