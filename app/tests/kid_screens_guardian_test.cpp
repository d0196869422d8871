// The guardian area on the child's computer, offscreen, over the kid profile
// store and an adapter that knows the guardian's PIN: the gate's refusals,
// an unblock the computer cannot do, and a grade change.

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "core/kid/kid_holders.h"
#include "features/kid/kid_guardian_view_model.h"
#include "kid_fake_adapter.h"
#include "keyboard_test_support.h"
#include "kid_test_support.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using namespace kid_test;

// The service's PIN check; its grant by PIN stays unsupported, as on Windows.
class PinAdapter : public FakeKidAdapter {
public:
    QStringList checked;
    std::exception_ptr failure;  // what the check raises, if anything
    QCoro::Task<bool> verifyParentalPin(QString pin) override {
        checked << pin;
        if (failure) std::rethrow_exception(failure);
        co_return pin == QLatin1String("2468");
    }
};

class KidGuardianScreenPictures : public ScreenHost, public KidFixture {
protected:
    void SetUp() override {
        seedPairing(*db);
        putSetting(*db, kid_keys::grade, QStringLiteral("3"));
        loadStore();
        KidGuardianPort::Parts parts;
        parts.adapter = adapter;
        parts.link = std::make_shared<KidLinkController>(store);
        parts.store = store;
        parts.windows = true;
        port = std::make_unique<KidGuardianPort>(parts);
    }
    void hostArea(const QByteArray& qml) {
        hostQml(qml, 900, 1000);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
    }
    QObject* vm() { return view.rootObject()->property("viewModel").value<QObject*>(); }
    void enterPin(const QString& pin) {
        vm()->setProperty("pin", pin);
        tap(item(QStringLiteral("kidGuardianContinueButton")));
        ASSERT_TRUE(waitUntil([&] { return !vm()->property("busy").toBool(); }));
    }

    std::shared_ptr<PinAdapter> adapter = std::make_shared<PinAdapter>();
    std::unique_ptr<KidGuardianPort> port;
};

TEST_F(KidGuardianScreenPictures, AWrongPinKeepsTheGateAndTheUnblockSaysTheComputerCannot) {
    hostArea("KidGuardianAreaScreen { routePage: ({query: {app: \"jogo.exe\", rotulo: \"Jogo\"}}) }");
    renderBoth(QStringLiteral("kid-guardian-area-gate"));
    // A screen reader names the hidden field and reads its text only as the dots on screen.
    EXPECT_EQ(keyboard::spoken(item(QStringLiteral("kidGuardianPinField"))), "text field: PIN");
    vm()->setProperty("pin", QStringLiteral("1111"));
    EXPECT_EQ(keyboard::readableText(item(QStringLiteral("kidGuardianPinField"))),
              (QStringList{QStringLiteral("••••"), QStringLiteral("••••")}));
    keyboard::Announcements spoken(&view);
    enterPin(QStringLiteral("1111"));
    EXPECT_EQ(text(item(QStringLiteral("kidGuardianError"))), "Wrong PIN.");
    EXPECT_EQ(spoken.take(), QStringList{"Wrong PIN."});
    EXPECT_FALSE(vm()->property("unlocked").toBool());

    // Only ASCII digits reach the field: blanks and other scripts' digits stay out.
    vm()->setProperty("pin", QStringLiteral(" 24\u0666 6 8"));
    EXPECT_EQ(vm()->property("pin").toString(), "2468");
    enterPin(QStringLiteral(" 2468 "));
    EXPECT_EQ(adapter->checked.last(), "2468");
    ASSERT_TRUE(vm()->property("unlocked").toBool());
    EXPECT_EQ(text(item(QStringLiteral("kidGuardianUnblockText"))),
              "Unblocks Jogo now, for this long only. The rules come back on their own.");
    renderBoth(QStringLiteral("kid-guardian-area-unlocked"), 1100);

    tap(item(QStringLiteral("kidGuardianUnblock30Button")));
    ASSERT_TRUE(waitUntil(
        [&] { return view.rootObject()->property("snackText").toString().size() > 0; }));
    EXPECT_EQ(view.rootObject()->property("snackText").toString(),
              "Unblocking from here does not work on the computer yet.");
}

TEST_F(KidGuardianScreenPictures, FromTheHomeThereIsNoUnblockAndTheGradeChanges) {
    hostArea("KidGuardianAreaScreen {}");
    enterPin(QStringLiteral("2468"));
    EXPECT_TRUE(item(QStringLiteral("kidGuardianNoApp"))->isVisible());
    // The stored grade leaves the save disabled.
    tap(item(QStringLiteral("kidGuardianGrade3")));
    EXPECT_FALSE(vm()->property("canSaveGrade").toBool());
    tap(item(QStringLiteral("kidGuardianGrade5")));
    tap(item(QStringLiteral("kidGuardianSaveGradeButton")));
    ASSERT_TRUE(waitUntil([&] { return store->link().profile && store->link().profile->grade == 5; }));
    ASSERT_TRUE(waitUntil(
        [&] { return view.rootObject()->property("snackText").toString().size() > 0; }));
    EXPECT_EQ(view.rootObject()->property("snackText").toString(), "Lessons now match grade 5");
}

// Opened from a site's block page: the area says what it can do for the site
// instead of sending the guardian back to the screen they came from.
TEST_F(KidGuardianScreenPictures, FromASitesBlockPageTheAreaSaysHowTheSiteIsReleased) {
    hostArea("KidGuardianAreaScreen { routePage: ({query: {site: \"video.example\"}}) }");
    enterPin(QStringLiteral("2468"));
    QQuickItem* notice = item(QStringLiteral("kidGuardianNoApp"));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->property("message").toString(),
              "Sites are not unblocked here. To open video.example for a while, the child asks for 15 minutes on its "
              "block screen and you release it under Alerts in your Murvello app. Here you can change the school "
              "grade or pause protection for one hour.");
    EXPECT_FALSE(item(QStringLiteral("kidGuardianUnblock15Button"))->isVisible());
    render(QStringLiteral("kid-guardian-area-site-en"), 1100);
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(notice->property("message").toString(),
              "Sites não são liberados aqui. Para abrir video.example por um tempo, a criança pede 15 minutos na tela "
              "de bloqueio e você libera em Avisos, no seu app do Murvello. Aqui dá para trocar o ano escolar ou "
              "pausar a proteção por uma hora.");
    render(QStringLiteral("kid-guardian-area-site-pt"), 1100);
    setLocale(QStringLiteral("en"));
}

// A PIN check that fails keeps the gate with the failure's text under the
// field, and the gate answers again: the same PIN then opens it.
TEST_F(KidGuardianScreenPictures, AFailedPinCheckKeepsTheGateAndCanBeTriedAgain) {
    hostArea("KidGuardianAreaScreen {}");
    const struct {
        std::exception_ptr failure;
        const char* shown;
    } cases[] = {
        {std::make_exception_ptr(EnforcementException(QStringLiteral("pin_not_set"), QStringLiteral("x"))),
         "This device has no guardian PIN yet."},
        {std::make_exception_ptr(std::runtime_error("pipe closed")), "The PIN could not be checked right now."},
    };
    for (const auto& c : cases) {
        adapter->failure = c.failure;
        enterPin(QStringLiteral("2468"));
        EXPECT_EQ(text(item(QStringLiteral("kidGuardianError"))), c.shown);
        EXPECT_FALSE(vm()->property("unlocked").toBool());
    }
    adapter->failure = nullptr;
    enterPin(QStringLiteral("2468"));
    EXPECT_TRUE(vm()->property("unlocked").toBool());
    EXPECT_EQ(adapter->checked.size(), 3);
}

// Opened on its own, with nothing under it: back leads to the kid home.
TEST_F(KidGuardianScreenPictures, BackWithNothingUnderItGoesToTheKidHome) {
    hostArea("KidGuardianAreaScreen { router: QtObject { property bool canPop: false; property string went: \"\"\n"
             "function pop() { went = \"pop\" }\n function go(location) { went = location } } }");
    QObject* router = view.rootObject()->property("router").value<QObject*>();
    ASSERT_NE(router, nullptr);
    tap(item(QStringLiteral("kidPageBack")));
    EXPECT_EQ(router->property("went").toString(), "/crianca");
    router->setProperty("canPop", true);
    tap(item(QStringLiteral("kidPageBack")));
    EXPECT_EQ(router->property("went").toString(), "pop");
}

TEST(KidGuardianTextsTest, EnforcementCodesHaveTheirTexts) {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    EXPECT_EQ(kidGuardianErrorText("proof_invalid", "x"), "Wrong PIN.");
    EXPECT_EQ(kidGuardianErrorText("unlock_not_ready", "muitas tentativas erradas; tente de novo em 30 segundo(s)"),
              "Too many wrong tries. Try again in 30 s.");
    EXPECT_EQ(kidGuardianErrorText("pin_not_set", "x"), "This device has no guardian PIN yet.");
    EXPECT_EQ(kidGuardianErrorText("unsupported", "x"), "This device cannot check the guardian PIN.");
    EXPECT_EQ(kidGuardianErrorText("boom", "x"), "The PIN could not be checked right now.");
}

}  // namespace
}  // namespace murvello::testing
