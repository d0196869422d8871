// The PIN screen offscreen over a stand-in: the lock card with its countdown
// and a disabled button, a failed first save in its note, and pictures.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "features/pin/pin_screen_view_model.h"
#include "navigation/app_router.h"
#include "navigation/router_inputs.h"
#include "pin_test_support.h"
#include "screen_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello {
namespace {

using testing::FakePinPort;
using murvello::testing::waitUntil;

class PinScreenUiTest : public testing::ScreenHost {
protected:
    void open(bool requireCurrent, int width = 1280) {
        hostQml(requireCurrent ? "PinScreen { requireCurrent: true }" : "PinScreen {}", width, 800);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&port));
        showHosted();
        vm = view.rootObject()->findChild<PinScreenViewModel*>(QStringLiteral("pinViewModel"));
        ASSERT_NE(vm, nullptr);
        QTest::qWait(20);
    }
    FakePinPort port;
    PinScreenViewModel* vm = nullptr;
};

TEST_F(PinScreenUiTest, AStoredLockShowsItsCardAndDisablesSave) {
    port.lock = QStringLiteral("2026-12-15T12:03:00.000Z");
    open(true);
    EXPECT_TRUE(item(QStringLiteral("pinLockCard"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("pinLockCard"))->property("footnote").toString(), QStringLiteral("03:00"));
    EXPECT_FALSE(item(QStringLiteral("pinSave"))->isEnabled());
}

TEST_F(PinScreenUiTest, AFailedFirstSaveIsShownInItsNote) {
    port.setFailure = EnforcementException(QStringLiteral("proof_required"), QStringLiteral("Informe o PIN atual."));
    open(false);
    testing::await(vm->saveAsync(QStringLiteral("123456"), QString()));
    settle();
    EXPECT_TRUE(item(QStringLiteral("pinSaveNote"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("pinSaveNote"))->property("text").toString(),
              QStringLiteral("Couldn't save the PIN: This needs the PIN, or the agreed wait to be over."));
}

// Opened over another page (Protection, the guardian's "You" page): leaving
// or saving closes the PIN page only, and its message still shows.
TEST_F(PinScreenUiTest, OverAPageItClosesItselfOnlyAndItsMessageShows) {
    // The app's router with a page to pop: a PIN page that popped it would
    // leave that page.
    FixedRedirectInputs inputs;
    inputs.setProperty("onboardingCompleted", true);
    inputs.setProperty("deviceRole", QStringLiteral("own"));
    inputs.setProperty("signedIn", true);
    AppRouter router;
    router.setInputs(&inputs);
    router.push(QStringLiteral("/protection"));
    ASSERT_TRUE(router.canPop());
    const QString beneath = router.location();
    hostQml(R"(Item {
        id: root
        property var port
        property string snack: ""
        readonly property alias host: host
        SettingsPageHost { id: host; onMessage: (text) => root.snack = text }
        function openPin() { host.openPage("qrc:/Murvello/features/pin/PinScreen.qml", { port: root.port }) }
    })");
    QObject* root = view.rootObject();
    root->setProperty("port", QVariant::fromValue<QObject*>(&port));
    AppContext::of(view.engine())->setAppRouter(&router);
    showHosted();
    auto* host = root->property("host").value<QObject*>();
    const auto page = [&] { return host->property("page").value<QQuickItem*>(); };

    QMetaObject::invokeMethod(root, "openPin");
    settle();
    ASSERT_NE(page(), nullptr);
    QQuickItem* back = findItem(page(), QStringLiteral("appScaffoldBack"));
    ASSERT_NE(back, nullptr);
    tap(back);
    settle();
    EXPECT_FALSE(host->property("opened").toBool());
    EXPECT_EQ(router.location(), beneath);

    QMetaObject::invokeMethod(root, "openPin");
    settle();
    ASSERT_NE(page(), nullptr);
    vm = page()->findChild<PinScreenViewModel*>(QStringLiteral("pinViewModel"));
    ASSERT_NE(vm, nullptr);
    testing::await(vm->saveAsync(QStringLiteral("123456"), QString()));
    settle();
    EXPECT_FALSE(host->property("opened").toBool());
    EXPECT_EQ(router.location(), beneath);
    EXPECT_EQ(root->property("snack").toString(), QStringLiteral("PIN updated"));
}

// The rule shows before the first try, and Enter in the repetition saves.
TEST_F(PinScreenUiTest, TheRuleShowsFirstAndEnterInTheRepetitionSaves) {
    open(false);
    QQuickItem* fresh = item(QStringLiteral("newPin"));
    QQuickItem* rule = findItem(fresh, QStringLiteral("fieldMessage"));
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->isVisible());
    EXPECT_EQ(text(rule), QStringLiteral("6 to 8 digits"));
    const auto type = [&](const char* field, const char* digits) {
        auto* input = item(QString::fromLatin1(field))->property("input").value<QQuickItem*>();
        ASSERT_NE(input, nullptr);
        input->forceActiveFocus();
        for (const char* c = digits; *c; ++c) QTest::keyClick(&view, *c);
    };
    type("newPin", "246810");
    type("repeatPin", "246810");
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !port.calls.isEmpty(); }));
    EXPECT_EQ(port.calls.first(), QStringLiteral("set 246810 -"));
}

// A pushed page keeps the window's title bar above it, and usable, whichever
// screen pushed it (the settings' pages, the device screen's).
TEST_F(PinScreenUiTest, APushedPageKeepsTheTitleBar) {
    // A screen reader is there before the window, as it is for a user.
    QAccessible::setActive(true);
    hostQml(R"(Item {
        id: root
        property int barClicks: 0
        readonly property alias settingsHost: settingsHost
        readonly property alias deviceHost: deviceHost
        Rectangle {
            objectName: "titleBar"
            width: parent.width
            height: 40
            MouseArea { anchors.fill: parent; onClicked: root.barClicks++ }
        }
        MouseArea { y: 40; width: parent.width; height: parent.height - 40; onClicked: root.barClicks += 100 }
        TextInput { objectName: "behind"; y: 60; width: 100; height: 20; activeFocusOnTab: true }
        SettingsPageHost { id: settingsHost }
        DevicePageHost { id: deviceHost }
        function openPin(host) { host.openPage("qrc:/Murvello/features/pin/PinScreen.qml", {}) }
    })");
    showHosted();
    QObject* root = view.rootObject();
    QQuickItem* behind = item(QStringLiteral("behind"));
    for (const char* which : {"settingsHost", "deviceHost"}) {
        SCOPED_TRACE(which);
        root->setProperty("barClicks", 0);
        auto* host = root->property(which).value<QObject*>();
        QMetaObject::invokeMethod(root, "openPin", Q_ARG(QVariant, QVariant::fromValue(host)));
        settle();
        ASSERT_TRUE(host->property("opened").toBool());
        EXPECT_EQ(host->property("y").toReal(), 40.0);
        // A screen reader reads a dialog named by the page's title, and the
        // page's first control holds the keyboard (a focus on the page itself
        // would be read in the page beneath, which its object parents lead to).
        auto* page = host->property("page").value<QQuickItem*>();
        ASSERT_NE(page, nullptr);
        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(page->parentItem()->parentItem());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->role(), QAccessible::Dialog);
        EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("Set a PIN"));
        QQuickItem* back = findItem(page, QStringLiteral("appScaffoldBack"));
        EXPECT_TRUE(waitUntil([&] { return view.activeFocusItem() == back; }))
            << "the focus is not on the page's first control";
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(300, 20));
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(300, 700));
        settle();
        // The bar took its click; the page beneath took none.
        EXPECT_EQ(root->property("barClicks").toInt(), 1);
        EXPECT_TRUE(host->property("opened").toBool());
        // The keyboard stays on the page too: Tab never reaches what is beneath.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(&view, Qt::Key_Tab);
            EXPECT_FALSE(behind->hasActiveFocus()) << i;
        }
        QMetaObject::invokeMethod(host, "close");
        ASSERT_TRUE(waitUntil([&] { return !host->property("opened").toBool(); }));
    }
}

class PinPictures : public PinScreenUiTest, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(PinPictures, Render) {
    const QString language = QString::fromLatin1(std::get<0>(GetParam()));
    const int width = std::get<1>(GetParam());
    const QString suffix = (width < 1024 ? QStringLiteral("narrow-") : QString()) + language;
    port.lock = QStringLiteral("2026-12-15T12:04:10.000Z");
    open(true, width);
    setLocale(language);
    settle();
    render(QStringLiteral("pin-locked-") + suffix);
}

// Another device's rules take the PIN this computer keeps: it is confirmed alone.
TEST_P(PinPictures, Confirm) {
    const QString language = QString::fromLatin1(std::get<0>(GetParam()));
    const int width = std::get<1>(GetParam());
    const QString suffix = (width < 1024 ? QStringLiteral("narrow-") : QString()) + language;
    hostQml("PinScreen { requireCurrent: true; hashOnly: true }", width, 800);
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&port));
    showHosted();
    setLocale(language);
    settle();
    render(QStringLiteral("pin-confirm-") + suffix);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndWidths, PinPictures,
                         ::testing::Combine(::testing::Values("en", "pt"), ::testing::Values(1280, 800)));

}  // namespace
}  // namespace murvello
