// The PIN screen over a stand-in app: the lock after three wrong current
// PINs, kept across reopening; failures of a first PIN shown; the own set
// awaited before the service is asked; hash-only with an older service.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/contracts/enforcement_models.h"
#include "features/pin/pin_screen_view_model.h"
#include "l10n/l10n.h"
#include "pin_test_support.h"
#include "task_wait.h"

namespace murvello {
namespace {

using testing::await;
using testing::FakePinPort;

// Texts are compared word for word, so the locale is fixed to English before each test. The port
// belongs to the fixture and not to the view model, so a model opened, dropped and opened again
// within one test meets the same lock and clock.
class PinScreenTest : public ::testing::Test {
protected:
    void SetUp() override { l10n::L10n::instance()->setLocale(QStringLiteral("en")); }
    // Sets requireCurrent before the port, so the model knows its mode when the port arrives. The
    // event loop then runs once, to let work queued by setPort finish before a test reads the
    // model.
    std::unique_ptr<PinScreenViewModel> open(bool requireCurrent) {
        auto vm = std::make_unique<PinScreenViewModel>();
        vm->setRequireCurrent(requireCurrent);
        vm->setPort(&port);
        QCoreApplication::processEvents();
        return vm;
    }
    FakePinPort port;
};

TEST(PinLock, MinutesLeftRoundUpAndUnreadableLocksAreNone) {
    const QDateTime now(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
    // 61 s is one second over a minute and rounds up to 2, while exactly 60 s stays 1. An end
    // already past gives 0, not a negative count.
    EXPECT_EQ(pinLockMinutesLeft(now, now.addSecs(61)), 2);
    EXPECT_EQ(pinLockMinutesLeft(now, now.addSecs(60)), 1);
    EXPECT_EQ(pinLockMinutesLeft(now, now.addSecs(-5)), 0);
    // 12:00 plus 300 s, written in UTC with milliseconds and a Z. The lock setting is stored in
    // this same form.
    EXPECT_EQ(pinLockText(now.addSecs(300)), QStringLiteral("2026-12-15T12:05:00.000Z"));
    EXPECT_EQ(parsePinLock(QStringLiteral("not a date")), std::nullopt);
    EXPECT_EQ(parsePinLock(std::nullopt), std::nullopt);
}

TEST_F(PinScreenTest, ThreeWrongCurrentPinsLockForFiveMinutesAcrossReopening) {
    // The failure stays set, so each save sent below is refused again and the count of attempts
    // goes 2, 1, locked.
    port.setFailure = EnforcementException(QStringLiteral("proof_invalid"), QStringLiteral("PIN incorreto"));
    auto vm = open(true);
    await(vm->saveAsync(QStringLiteral("654321"), QStringLiteral("111111")));
    EXPECT_EQ(vm->currentPinError(), QStringLiteral("Wrong PIN. 2 attempts left."));
    await(vm->saveAsync(QStringLiteral("654321"), QStringLiteral("111112")));
    EXPECT_EQ(vm->currentPinError(), QStringLiteral("Wrong PIN. 1 attempt left."));
    await(vm->saveAsync(QStringLiteral("654321"), QStringLiteral("111113")));
    EXPECT_TRUE(vm->locked());
    // The third refusal leaves no text at the field: the lock body takes over from the attempt
    // count.
    EXPECT_EQ(vm->currentPinError(), QString());
    EXPECT_EQ(vm->countdown(), QStringLiteral("05:00"));
    EXPECT_EQ(vm->lockBody(),
              QStringLiteral("Three wrong tries in a row. Try again in 5 minutes or recover access by e-mail."));
    EXPECT_FALSE(vm->saveEnabled());
    // The end of the lock is stored, not the time left: the port's noon plus five minutes. A
    // reopened screen can then work out what remains from its own clock.
    EXPECT_EQ(port.lock, QStringLiteral("2026-12-15T12:05:00.000Z"));
    EXPECT_TRUE(vm->tickerActive());
    // Locked: a save sends nothing.
    const auto sent = port.calls.size();
    await(vm->saveAsync(QStringLiteral("654321"), QStringLiteral("111111")));
    EXPECT_EQ(port.calls.size(), sent);

    // The first model is gone before the clock moves, so the second has to take the lock from the
    // port's setting.
    vm.reset();
    port.clock = port.clock.addSecs(120);
    auto reopened = open(true);
    EXPECT_TRUE(reopened->locked());
    // 120 of the 300 s have passed, which leaves 180 s: exactly 3 minutes, with nothing to round
    // up.
    EXPECT_EQ(reopened->minutesLeft(), 3);
    // 120 + 181 is 301 s, one second past the end. The clock is a fake, so the test calls tick
    // itself; that tick ends the lock, stops the ticker and lets the user save again.
    port.clock = port.clock.addSecs(181);
    reopened->tick();
    EXPECT_FALSE(reopened->locked());
    EXPECT_FALSE(reopened->tickerActive());
    EXPECT_TRUE(reopened->saveEnabled());
}

TEST_F(PinScreenTest, AFirstPinRefusedByTheServiceIsShownInItsNote) {
    // The note is worded from the code proof_required; the Portuguese message given here does not
    // appear in it. With no current PIN asked for, the note is where the refusal can be seen.
    port.setFailure = EnforcementException(QStringLiteral("proof_required"), QStringLiteral("Informe o PIN atual."));
    auto vm = open(false);
    QSignalSpy closed(vm.get(), &PinScreenViewModel::closed);
    await(vm->saveAsync(QStringLiteral("123456"), QString()));
    EXPECT_EQ(vm->saveNote(), QStringLiteral("Couldn't save the PIN: This needs the PIN, or the agreed wait to be over."));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(vm->busy());
}

TEST_F(PinScreenTest, TheOwnSetIsAwaitedBeforeTheServiceIsAsked) {
    // The port's wait now throws a plain runtime_error. It has no service code to word a text
    // from, so its own message follows the note's prefix. The empty call list shows that the PIN
    // was not sent.
    port.ownSetLoads = false;
    auto vm = open(false);
    await(vm->saveAsync(QStringLiteral("123456"), QString()));
    EXPECT_TRUE(port.calls.isEmpty());
    EXPECT_EQ(vm->saveNote(), QStringLiteral("Couldn't save the PIN: As regras deste aparelho não foram carregadas."));

    // The same model saves again once the set loads, so an earlier failure must leave nothing
    // behind that blocks a retry.
    port.ownSetLoads = true;
    QSignalSpy closed(vm.get(), &PinScreenViewModel::closed);
    QSignalSpy snack(vm.get(), &PinScreenViewModel::message);
    await(vm->saveAsync(QStringLiteral("123456"), QString()));
    // Signed out: who set it is empty.
    EXPECT_EQ(port.calls, (QStringList{QStringLiteral("set 123456 -"), QStringLiteral("store $argon2id$hash []")}));
    ASSERT_EQ(snack.count(), 1);
    EXPECT_EQ(snack.at(0).at(0).toString(), QStringLiteral("PIN updated"));
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(PinScreenTest, HashOnlyFallsBackToSettingThePinOnAnOlderService) {
    // The unsupported answer to the hash request sends the model on to setParentalPin, which also
    // returns a hash. The PIN typed is the one the fake holds, so the check before it passes.
    port.hashFailure = EnforcementException(QStringLiteral("unsupported"), QStringLiteral("antigo"));
    auto vm = open(true);
    vm->setHashOnly(true);
    QSignalSpy closed(vm.get(), &PinScreenViewModel::closed);
    await(vm->saveAsync(QString(), QStringLiteral("999999")));
    ASSERT_EQ(closed.count(), 1);
    // This is the hash that the fake's set returns. Its hash request would have given another
    // text, so the answer comes from the fallback.
    EXPECT_EQ(closed.at(0).at(0).toString(), QStringLiteral("$argon2id$hash"));
    // The PIN kept here is set again to itself: it does not change.
    EXPECT_EQ(port.calls, (QStringList{QStringLiteral("verify 999999"), QStringLiteral("hash 999999"),
                                       QStringLiteral("set 999999 999999")}));
}

// A PIN kept here is confirmed, not replaced: the other device's set takes it.
TEST_F(PinScreenTest, HashOnlyChecksTheCurrentPinBeforeAnsweringItsHash) {
    auto vm = open(true);
    vm->setHashOnly(true);
    EXPECT_TRUE(vm->confirmOnly());
    EXPECT_EQ(vm->title(), QStringLiteral("Confirm your PIN"));
    EXPECT_EQ(vm->buttonLabel(), QStringLiteral("Confirm PIN"));
    QSignalSpy closed(vm.get(), &PinScreenViewModel::closed);
    await(vm->saveAsync(QString(), QStringLiteral("111111")));
    EXPECT_EQ(closed.count(), 0);
    // A false from verifyParentalPin gives the same attempt count as a refused save, and no hash
    // is asked for after it.
    EXPECT_EQ(vm->currentPinError(), QStringLiteral("Wrong PIN. 2 attempts left."));
    EXPECT_EQ(port.calls, QStringList{QStringLiteral("verify 111111")});

    await(vm->saveAsync(QString(), QStringLiteral("999999")));
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.at(0).at(0).toString(), QStringLiteral("$argon2id$only"));
    // The first entry, the failed check of 111111, was compared above and is skipped here.
    EXPECT_EQ(port.calls.mid(1), (QStringList{QStringLiteral("verify 999999"), QStringLiteral("hash 999999")}));
    // Without a PIN kept here a new one is chosen, and nothing is verified.
    port.calls.clear();
    auto first = open(false);
    first->setHashOnly(true);
    EXPECT_FALSE(first->confirmOnly());
    EXPECT_EQ(first->title(), QStringLiteral("Set a PIN"));
    await(first->saveAsync(QStringLiteral("123456"), QString()));
    EXPECT_EQ(port.calls, QStringList{QStringLiteral("hash 123456")});
}

TEST_F(PinScreenTest, RecoveryNeedsAnAccount) {
    auto vm = open(true);
    await(vm->recoverAsync());
    EXPECT_TRUE(vm->recoveryMessage().startsWith(QStringLiteral("E-mail recovery needs an account.")));
    EXPECT_TRUE(port.calls.isEmpty());
    // The account appears after the screen was opened, and the same model finds it: it is read
    // when recovery is asked for.
    port.who = AccountProfile{QStringLiteral("u1"), QStringLiteral("ana@example.com"), std::nullopt};
    await(vm->recoverAsync());
    EXPECT_EQ(vm->recoveryMessage(), QStringLiteral("Link sent to ana@example.com."));
}

}  // namespace
}  // namespace murvello
