// The Profile and Stats tabs offscreen over a scripted port; with
// SCREENS_RENDER_DIR set, their pictures.

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "screen_test_support.h"
#include "settings_test_support.h"

namespace murvello::testing {
namespace {

class ProfilePictures : public ScreenHost {
protected:
    // Makes four pictures of the page as it stands: for "profile" these are profile-en,
    // profile-dark-en, profile-pt and profile-dark-pt. It ends in light mode and English, because
    // the test goes on to compare English texts.
    void renderAll(const QString& name) {
        for (const char* code : {"en", "pt"}) {
            setLocale(QString::fromLatin1(code));
            setDark(false);
            render(name + QStringLiteral("-") + QString::fromLatin1(code));
            setDark(true);
            render(name + QStringLiteral("-dark-") + QString::fromLatin1(code));
        }
        setDark(false);
        setLocale(QStringLiteral("en"));
    }
    FakeSettingsPort port;
};

TEST_F(ProfilePictures, SignedInWithUpdateAndSignedOut) {
    port.profile = AccountProfile{"u1", "ana@example.com", QStringLiteral("Ana Lima")};
    port.version = platform::AppVersion{"158", "0.3.2"};
    port.balance = 42;
    port.update = true;
    port.updateName = QStringLiteral("0.4.0");
    hostQml("ProfileScreen {}");
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&port));
    showHosted();
    settle();
    EXPECT_EQ(text(item("profileTitle")), "Ana Lima");
    EXPECT_EQ(text(item("profileEmail")), "ana@example.com");
    EXPECT_TRUE(item("profileUpdateRow")->isVisible());
    // AppVersion takes 158 first and 0.3.2 second; the line shows them the other way round.
    EXPECT_EQ(text(item("profileVersion")), "Version 0.3.2 (158)");
    renderAll(QStringLiteral("profile"));

    // The mode row's switch goes back to following the system as well.
    tap(findItem(item("profileThemeSwitch"), QStringLiteral("themeOption_dark")));
    tap(findItem(item("profileThemeSwitch"), QStringLiteral("themeOption_system")));
    settle();
    // Exactly the two taps, in order. The setDark calls made while rendering leave no entry here.
    EXPECT_EQ(port.themes, (std::vector<ThemeMode>{ThemeMode::dark, ThemeMode::system}));

    // Signed out: the suggestion row is there but takes no tap.
    port.profile.reset();
    port.update = false;
    // The page is already on screen, so publish follows once both fields have changed.
    port.publish();
    settle();
    EXPECT_EQ(text(item("profileTitle")), "This device");
    EXPECT_FALSE(item("profileUpdateRow")->isVisible());
    EXPECT_FALSE(item("profileSuggestionRow")->isEnabled());
    // A disabled row could still sit over something that reacts, so the sheet itself is checked
    // after the tap.
    tap(item("profileSuggestionRow"));
    settle();
    EXPECT_FALSE(view.rootObject()->property("feedbackSheet").value<QObject*>()->property("opened").toBool());
    renderAll(QStringLiteral("profile-signed-out"));
}

}  // namespace
}  // namespace murvello::testing
