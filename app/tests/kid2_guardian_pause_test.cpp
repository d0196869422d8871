// The guardian area's pause on the child's computer, offscreen: the button
// opens the unlock sheet, a pause it reports starts the one-hour mark that
// keeps the token sync from pulling rule sets back, and a closed sheet
// changes nothing.

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "core/kid/kid_holders.h"
#include "core/kid/kid_pause_mark.h"
#include "features/kid/kid_guardian_view_model.h"
#include "kid_fake_adapter.h"
#include "kid_test_support.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace kid2_guardian_pause_test {
namespace {

using namespace kid_test;
// Not the database tests' clock of that name.
using kid_test::ManualClock;

// Each test hosts the guardian area offscreen: build() seeds a paired profile, wires the port and
// passes the PIN gate, openSheet() raises the unlock sheet, and the test then plays the sheet's
// ending by invoking finished or close on it. The outcome is read in two places, the snack text on
// the root object and the pausedAt setting in the database. The adapter accepts one PIN, 2468,
// which is the one build() types, so the gate opens without a real guardian PIN being set up.
class PinOnlyAdapter : public FakeKidAdapter {
public:
    QCoro::Task<bool> verifyParentalPin(QString pin) override { co_return pin == QLatin1String("2468"); }
};

// Takes the shared pointer by value, so the coroutine's own frame keeps the mark alive until
// start() has finished, whoever else lets go of it meanwhile.
QCoro::Task<void> startMark(std::shared_ptr<KidPauseMark> mark) {
    auto starting = mark->start();
    co_await std::move(starting);
}

class KidGuardianPausePictures : public ScreenHost, public KidFixture {
protected:
    void build(bool windows) {
        // The pairing and the grade are written before loadStore(), so the store handed to the
        // port is loaded from a database that already holds them.
        seedPairing(*db);
        putSetting(*db, kid_keys::grade, QStringLiteral("3"));
        loadStore();
        mark = std::make_shared<KidPauseMark>(*db, clock.clock());
        KidGuardianPort::Parts parts;
        parts.adapter = std::make_shared<PinOnlyAdapter>();
        parts.link = std::make_shared<KidLinkController>(store);
        parts.store = store;
        parts.windows = windows;
        // The lambda holds its own reference to the same mark the fixture keeps, so a test can ask
        // that object whether the port started it.
        parts.startPauseMark = [held = mark] { return startMark(held); };
        port = std::make_unique<KidGuardianPort>(parts);
        hostQml("KidGuardianAreaScreen {}", 900, 1000);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
        vm()->setProperty("pin", QStringLiteral("2468"));
        tap(item(QStringLiteral("kidGuardianContinueButton")));
        // ASSERT macros return from the enclosing function without a value, which is why build()
        // and openSheet() are void.
        ASSERT_TRUE(waitUntil([&] { return vm()->property("unlocked").toBool(); }));
    }
    QObject* vm() { return view.rootObject()->property("viewModel").value<QObject*>(); }
    QObject* sheet() { return view.rootObject()->findChild<QObject*>(QStringLiteral("kidGuardianUnlockSheet")); }
    QString snack() { return view.rootObject()->property("snackText").toString(); }
    void openSheet() {
        tap(item(QStringLiteral("kidGuardianPauseButton")));
        ASSERT_TRUE(waitUntil([&] { return sheet()->property("opened").toBool(); }));
    }
    // Read from the database itself, so the tests check what was stored rather than what a view
    // model reports.
    std::optional<QString> pausedAt() { return setting(*db, kid_keys::pausedAt); }

    ManualClock clock;
    std::shared_ptr<KidPauseMark> mark;
    std::unique_ptr<KidGuardianPort> port;
};

TEST_F(KidGuardianPausePictures, APauseOnTheComputerStartsTheHourMark) {
    build(true);
    render(QStringLiteral("kid-guardian-area-pause-en"), 1300);
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("kid-guardian-area-pause-pt"), 1300);
    setLocale(QStringLiteral("en"));

    openSheet();
    // The sheet pauses protection itself and answers true.
    ASSERT_TRUE(QMetaObject::invokeMethod(sheet(), "finished", Q_ARG(bool, true)));
    // This is the only wait: once the message shows, the mark must already be stored, since the
    // checks below read it at once.
    ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "Protection paused for one hour");
    EXPECT_TRUE(pausedAt().has_value());
    EXPECT_TRUE(await(mark->isActive()));
}

TEST_F(KidGuardianPausePictures, ASheetClosedWithoutPausingChangesNothing) {
    build(true);
    openSheet();
    QMetaObject::invokeMethod(sheet(), "close");
    ASSERT_TRUE(waitUntil([&] { return !sheet()->property("visible").toBool(); }));
    // There is no event to wait for when nothing should happen, so the screen is left to settle
    // before the empty results count.
    settle();
    EXPECT_EQ(snack(), "");
    EXPECT_FALSE(pausedAt().has_value());
}

TEST_F(KidGuardianPausePictures, OffTheComputerThePauseLeavesTheMarkAlone) {
    build(false);
    openSheet();
    ASSERT_TRUE(QMetaObject::invokeMethod(sheet(), "finished", Q_ARG(bool, true)));
    ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "Protection paused for one hour");
    // The message does not depend on the mark: with windows false, the same finished(true) gives
    // the same text but stores no time.
    EXPECT_FALSE(pausedAt().has_value());
}

}  // namespace
}  // namespace kid2_guardian_pause_test
}  // namespace murvello::testing
