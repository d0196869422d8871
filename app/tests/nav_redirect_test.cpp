/*
 * Checks where a device ends up for its role, sign-in, document mode and pairing state. redirect()
 * judges one location and answers with the next one, or with nullopt to stay; resolveLocation()
 * gives the place where the navigation ends, together with the matched route. Router adds a
 * current location that refresh() judges again after the inputs have changed. Paths expected in
 * the first table are therefore single steps, while those in the router tests are final
 * destinations.
 */
#include <gtest/gtest.h>

#include "navigation/router_redirect.h"

namespace nav_redirect_test {

using namespace murvello;

namespace {

// A default-built value stands for a new device: onboarding is not completed, which is what leads
// to /onboarding.
RedirectInputs fresh() { return {}; }

// Signed in by default, and guardian() builds on this, so a test of the signed-out state has to
// clear the flag itself.
RedirectInputs personal() {
    RedirectInputs in;
    in.onboardingCompleted = true;
    in.deviceRole = DeviceRole::own;
    in.signedIn = true;
    return in;
}

// Without a mode no document applies. The status makes a difference in the parental rows of the
// table; under a personal document even other stays on /resp.
RedirectInputs guardian(std::optional<RuleSetMode> mode = std::nullopt,
                        SelfGuardianStatus self = SelfGuardianStatus::activeGuardian) {
    RedirectInputs in = personal();
    in.deviceRole = DeviceRole::resp;
    in.appliedMode = mode;
    in.selfGuardian = self;
    return in;
}

// signedIn keeps its default, because a child's device is judged by pairing and setup and not by
// an account.
RedirectInputs kid(bool paired, bool setupDone) {
    RedirectInputs in;
    in.onboardingCompleted = true;
    in.deviceRole = DeviceRole::kid;
    in.kidProfile = paired;
    in.kidSetupDone = setupDone;
    return in;
}

struct RedirectCase {
    const char* state;
    RedirectInputs in;
    const char* from;
    const char* to;  // nullptr: stay
};

// current() returns a copy of `value` as it is at that moment. Nothing announces a change, so a
// test that edits `value` must call refresh() or go() for the router to take it in.
class FakeInputs : public RedirectInputsSource {
public:
    RedirectInputs value;
    RedirectInputs current() const override { return value; }
};

}  // namespace

TEST(NavRedirect, PerRoleTable) {
    RedirectInputs ownSignedOut = personal();
    ownSignedOut.signedIn = false;
    RedirectInputs respSignedOut = guardian();
    respSignedOut.signedIn = false;
    // The role is still own, but a parental document outweighs it: with pairing and setup done,
    // this device is sent to /crianca like a child's.
    RedirectInputs ownParental = personal();
    ownParental.appliedMode = RuleSetMode::parental;
    ownParental.kidProfile = ownParental.kidSetupDone = true;

    // Some rows are easy to upset. The /auth pages in the table stay reachable before onboarding
    // and while signed out, or nobody could sign in. An unknown path stays on an own device, but
    // on a guardian's it goes to /resp, unless it already lies under /resp, as /resp/naoexiste
    // does. A query does not change the verdict.
    const RedirectCase cases[] = {
        {"fresh", fresh(), "/", "/onboarding"},
        {"fresh", fresh(), "/onboarding", nullptr},
        {"fresh", fresh(), "/auth/sign-in", nullptr},
        {"fresh", fresh(), "/auth/reset-password?x=1", nullptr},
        {"fresh", fresh(), "/resp", "/onboarding"},
        {"own signed out", ownSignedOut, "/", "/auth/sign-in"},
        {"own signed out", ownSignedOut, "/onboarding", "/auth/sign-in"},
        {"own signed out", ownSignedOut, "/crianca", "/auth/sign-in"},
        {"own signed out", ownSignedOut, "/auth/sign-up", nullptr},
        {"resp signed out", respSignedOut, "/resp", "/auth/sign-in"},
        {"own", personal(), "/onboarding", "/"},
        {"own", personal(), "/resp", "/"},
        {"own", personal(), "/crianca/licoes/abc", "/"},
        {"own", personal(), "/family/device/42", nullptr},
        {"own", personal(), "/settings", nullptr},
        {"own", personal(), "/nope?x=1", nullptr},
        {"resp", guardian(), "/settings", "/resp"},
        {"resp", guardian(), "/resp/conta", nullptr},
        {"resp", guardian(), "/family/device/42", nullptr},
        {"resp", guardian(), "/nope", "/resp"},
        {"resp", guardian(), "/onboarding", "/resp"},
        {"resp", guardian(), "/resp/naoexiste", nullptr},
        {"kid not paired", kid(false, false), "/crianca", "/crianca/parear"},
        {"kid paired, setup not done", kid(true, false), "/crianca", "/crianca/parear"},
        {"kid paired, setup not done", kid(true, false), "/crianca/parear", nullptr},
        {"kid ready", kid(true, true), "/crianca/parear", "/crianca"},
        {"kid ready", kid(true, true), "/crianca/bloqueio?app=x", nullptr},
        {"kid ready", kid(true, true), "/", "/crianca"},
        {"kid ready", kid(true, true), "/resp", "/crianca"},
        {"own under parental", ownParental, "/", "/crianca"},
        {"resp parental, active", guardian(RuleSetMode::parental), "/resp/alertas", nullptr},
        {"resp parental, other", guardian(RuleSetMode::parental, SelfGuardianStatus::other), "/resp/alertas",
         "/crianca/parear"},
        {"resp parental, unknown", guardian(RuleSetMode::parental, SelfGuardianStatus::unknown), "/resp/alertas",
         nullptr},
        {"resp parental, unknown", guardian(RuleSetMode::parental, SelfGuardianStatus::unknown), "/",
         "/crianca/parear"},
        {"resp personal doc, other", guardian(RuleSetMode::personal, SelfGuardianStatus::other), "/resp", nullptr},
    };
    // In the parental rows with an unknown status the starting page matters: /resp/alertas stays
    // open while the status is not settled, but "/" leads to the child's pairing page.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.from);
        const auto to = redirect(c.in, QString::fromUtf8(c.from));
        if (c.to) {
            // An empty optional never equals a string, so a missing redirect fails here as well.
            EXPECT_EQ(to, QString::fromUtf8(c.to));
        } else {
            EXPECT_EQ(to, std::nullopt);
        }
    }
}

TEST(NavRedirect, KidDeviceNeverNeedsAnAccount) {
    RedirectInputs in = kid(true, true);
    in.signedIn = false;
    EXPECT_FALSE(exigeConta(in, DeviceRole::kid));
    EXPECT_EQ(redirect(in, QStringLiteral("/crianca")), std::nullopt);
    RedirectInputs parentalOwn = personal();
    parentalOwn.signedIn = false;
    // Signed out on an own device would normally lead to sign-in. The parental document turns it
    // into a child's device, which needs no account, and with no pairing set it goes to
    // /crianca/parear instead of /crianca.
    parentalOwn.appliedMode = RuleSetMode::parental;
    EXPECT_EQ(cascaDe(parentalOwn, QStringLiteral("/")), DeviceRole::kid);
    EXPECT_EQ(redirect(parentalOwn, QStringLiteral("/")), QStringLiteral("/crianca/parear"));
}

// Empty segments are no way into another role's pages: the redirect judges
// the same path that the route table then matches.
TEST(NavRouter, PathsWithEmptySegmentsLandWhereTheirPlainFormDoes) {
    struct Case {
        const char* state;
        RedirectInputs in;
        const char* from;
        const char* location;  // where the navigation ends
        const char* route;     // nullptr: the error page
    };
    // Empty segments drop out before the path is judged: //crianca/bloqueio counts as
    // /crianca/bloqueio, which an own device may not open, so it ends at "/". The query survives,
    // as //nope?x=1 becomes /nope?x=1 and then finds no route.
    const Case cases[] = {
        {"own", personal(), "//resp", "/", "home"},
        {"own", personal(), "//crianca/bloqueio?app=x", "/", "home"},
        {"own", personal(), "/blocklist//", "/blocklist", "blocklist"},
        {"own", personal(), "//nope?x=1", "/nope?x=1", nullptr},
        {"resp", guardian(), "//crianca//licoes", "/resp", "guardian-home"},
        {"resp", guardian(), "/resp//alertas", "/resp/alertas", "guardian-alerts"},
        {"kid ready", kid(true, true), "/crianca/parear/", "/crianca", "kid-home"},
        {"kid ready", kid(true, true), "//resp/conta", "/crianca", "kid-home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.from);
        const Resolution r = resolveLocation(c.in, QString::fromUtf8(c.from));
        EXPECT_EQ(r.location, QString::fromUtf8(c.location));
        if (c.route) {
            // ASSERT rather than EXPECT, since the next line dereferences the match.
            ASSERT_TRUE(r.match);
            EXPECT_EQ(r.match->route->name, QString::fromUtf8(c.route));
        } else {
            EXPECT_TRUE(r.isError());
        }
    }
}

TEST(NavRouter, EachRoleLandsOnItsShellRoot) {
    struct Case {
        RedirectInputs in;
        const char* location;
        Shell shell;
        const char* name;
    };
    RedirectInputs resp = guardian();
    // Onboarding and pairing belong to no shell, so a child's device gets Shell::kid only once its
    // setup is done. In the last row onboarding comes before everything else, even for a request
    // for /stats.
    const Case cases[] = {
        {personal(), "/", Shell::personal, "home"},
        {resp, "/", Shell::guardian, "guardian-home"},
        {kid(true, true), "/", Shell::kid, "kid-home"},
        {kid(true, false), "/", Shell::none, "kid-pairing"},
        {fresh(), "/stats", Shell::none, "onboarding"},
    };
    for (const auto& c : cases) {
        const Resolution r = resolveLocation(c.in, QString::fromUtf8(c.location));
        ASSERT_TRUE(r.match) << c.name;
        EXPECT_EQ(r.match->route->shell, c.shell) << c.name;
        EXPECT_EQ(r.match->route->name, QString::fromUtf8(c.name));
    }
    EXPECT_EQ(shellOf(DeviceRole::own), Shell::personal);
    EXPECT_EQ(shellOf(DeviceRole::resp), Shell::guardian);
    EXPECT_EQ(shellOf(DeviceRole::kid), Shell::kid);
}

TEST(NavRouter, KidLessonOpensInsideTheKidShellOnTheLessonsTab) {
    const Resolution r = resolveLocation(kid(true, true), QStringLiteral("/crianca/licoes/abc"));
    ASSERT_TRUE(r.match);
    EXPECT_EQ(r.match->route->screen, QStringLiteral("KidLessonScreen"));
    EXPECT_EQ(r.match->route->shell, Shell::kid);
    // Tabs count from 0, so 1 is the second of the child's destinations, the lessons.
    EXPECT_EQ(r.match->route->tab, 1);
    EXPECT_EQ(r.match->pathParam(QStringLiteral("id")), QStringLiteral("abc"));
}

TEST(NavRouter, UnknownLocationOnPersonalDeviceShowsTheErrorPage) {
    const Resolution r = resolveLocation(personal(), QStringLiteral("/nope?x=1"));
    EXPECT_TRUE(r.isError());
    // Two things lead to the error page, a path without a route and too many redirects; this flag
    // tells them apart.
    EXPECT_FALSE(r.redirectLimitExceeded);
    EXPECT_EQ(r.location, QStringLiteral("/nope?x=1"));
    // The error page's button goes to "/", which then leads to the role's root.
    const Resolution back = resolveLocation(guardian(), QStringLiteral("/"));
    EXPECT_EQ(back.location, QStringLiteral("/resp"));
}

TEST(NavRouter, RefreshReRunsTheRedirectOnTheCurrentLocation) {
    FakeInputs inputs;
    inputs.value = personal();
    Router router(inputs);
    EXPECT_EQ(router.go(QStringLiteral("/blocklist")).location, QStringLiteral("/blocklist"));

    inputs.value.signedIn = false;  // signing out moves to sign-in at once
    // refresh() takes no path: it judges /blocklist, where go() ended, against the changed inputs.
    EXPECT_EQ(router.refresh().location, QStringLiteral("/auth/sign-in"));

    inputs.value = kid(true, false);
    // Paired but not set up, so the request for /crianca already ends on the pairing page.
    EXPECT_EQ(router.go(QStringLiteral("/crianca")).location, QStringLiteral("/crianca/parear"));
    inputs.value.kidSetupDone = true;  // finishing setup leaves the pairing page
    const Resolution& r = router.refresh();
    EXPECT_EQ(r.location, QStringLiteral("/crianca"));
    EXPECT_EQ(r.match->route->name, QStringLiteral("kid-home"));
    // Only the two refresh() calls count; the two go() calls do not.
    EXPECT_EQ(router.refreshCount(), 2);
}

TEST(NavRouter, SignUpKeepsTheHandedValueAcrossTheNavigation) {
    FakeInputs inputs;
    Router router(inputs);
    // The inputs are those of a new device, for which the /auth pages stay open, so no redirect
    // comes between the handed value and the matched route.
    const Resolution& r = router.go(QStringLiteral("/auth/sign-up"), QStringLiteral("a@b.c"));
    ASSERT_TRUE(r.match);
    EXPECT_EQ(signUpPendingEmail(r.match->extra), QStringLiteral("a@b.c"));
}

TEST(NavRouter, RedirectLimitOfFive) {
    // A chain of exactly five redirects still lands; a loop fails onto the error page.
    const RedirectFn chain = [](const QString& at) -> std::optional<QString> {
        static const QStringList hops{"/1", "/2", "/3", "/4", "/5"};
        // Gives the index of the next hop. From /start it is 0; from /2, found at index 1, it is
        // 2, which is /3. From /5 it is 5, equal to the size, and the chain ends after exactly
        // five redirects.
        const auto i = at == QLatin1String("/start") ? 0 : hops.indexOf(at) + 1;
        if (i >= hops.size()) return std::nullopt;
        return hops[i];
    };
    const Resolution landed = resolveWith(chain, QStringLiteral("/start"));
    EXPECT_EQ(landed.location, QStringLiteral("/5"));
    EXPECT_FALSE(landed.redirectLimitExceeded);

    const RedirectFn loop = [](const QString& at) -> std::optional<QString> {
        // No input gives nullopt, so this never settles: /a leads to /b, and anything else leads
        // to /a.
        return at == QLatin1String("/a") ? QStringLiteral("/b") : QStringLiteral("/a");
    };
    const Resolution failed = resolveWith(loop, QStringLiteral("/a?x=1"));
    EXPECT_TRUE(failed.isError());
    EXPECT_TRUE(failed.redirectLimitExceeded);
    // After a failure the location is the one first asked for, with its query, and not the hop at
    // which the limit was reached.
    EXPECT_EQ(failed.location, QStringLiteral("/a?x=1"));
}

}  // namespace nav_redirect_test
