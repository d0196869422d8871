// The Profile tab's header, credit, update and suggestion rows over a scripted port.

#include <gtest/gtest.h>

#include "features/profile/profile_view_model.h"
#include "l10n/l10n.h"
#include "settings_test_support.h"

namespace murvello::testing {
namespace {

// The model is given its port once. The tests then change the port's fields with no further call,
// so the model's getters must work from the port's present values.
class ProfileViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        vm.setPort(&port);
    }
    FakeSettingsPort port;
    // Declared after the port and so destroyed before it: the model is given only the port's
    // address.
    ProfileViewModel vm;
};

TEST_F(ProfileViewModelTest, HeaderOfEachAccount) {
    struct Case {
        std::optional<AccountProfile> account;
        QString title;
        QString badge;
        QString email;
    };
    // The badge is the first letter of the title in upper case: the padded name is trimmed to "Ana
    // Lima" and gives A. An account with neither name nor e-mail gets a question mark, while no
    // account gets no badge at all.
    const std::vector<Case> cases = {
        {std::nullopt, "This device", "", ""},
        {AccountProfile{"u", "ana@example.com", QStringLiteral("  Ana Lima ")}, "Ana Lima", "A", "ana@example.com"},
        // A blank name gives way to the e-mail, which is not repeated under it.
        {AccountProfile{"u", "bia@example.com", QStringLiteral("   ")}, "bia@example.com", "B", ""},
        {AccountProfile{"u", "", std::nullopt}, "", "?", ""},
    };
    // One model goes through all the cases, so nothing of an earlier account may linger.
    for (const Case& c : cases) {
        port.profile = c.account;
        EXPECT_EQ(vm.hasAccount(), c.account.has_value());
        EXPECT_EQ(vm.headerTitle(), c.title);
        EXPECT_EQ(vm.badge(), c.badge);
        EXPECT_EQ(vm.emailLine(), c.email);
    }
}

TEST_F(ProfileViewModelTest, RowsFollowThePort) {
    port.balance = 57;
    EXPECT_EQ(vm.creditLabel(), "57 min of Breath");
    EXPECT_EQ(vm.creditSemantics(), "Breath available: 57 minutes. Tap for the ledger.");

    EXPECT_FALSE(vm.updateVisible());
    port.update = true;
    // An update whose name is not known yet gets a dash in its place.
    EXPECT_EQ(vm.updateDetail(), "Version — available");
    port.updateName = QStringLiteral("0.4.0");
    EXPECT_TRUE(vm.updateVisible());
    EXPECT_EQ(vm.updateDetail(), "Version 0.4.0 available");

    EXPECT_FALSE(vm.suggestionEnabled());
    EXPECT_EQ(vm.suggestionDetail(), "Sign in to send a suggestion");
    port.profile = AccountProfile{"u", "ana@example.com", std::nullopt};
    EXPECT_EQ(vm.suggestionDetail(), "Tell us what the app is missing");
    // The mark is kept in the model, so the detail changes while the account stays the same.
    vm.markSent();
    EXPECT_EQ(vm.suggestionDetail(), "Received — thanks for letting us know");

    EXPECT_EQ(vm.modeDetail(), "System · this device only");
    vm.selectTheme(QStringLiteral("dark"));
    EXPECT_EQ(vm.modeDetail(), "Dark · this device only");
    EXPECT_EQ(vm.versionLine(), "—");
}

}  // namespace
}  // namespace murvello::testing
