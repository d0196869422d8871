// The kid home's usage-access row over a stand-in permission status: which
// of its forms shows for each state, and that both of its buttons open the
// usage-access disclosure with no pending audience.

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "features/kid/kid_usage_row.h"
#include "features/permissions/permission_requests.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

// The row is checked twice: a table of inputs against kidUsageRowOf(), then the real row hosted
// over a port. That port reads the fixture's status and consent flag through callbacks, so set()
// has to emit changed for the row to look again. A tap goes through PermissionRequests: the test
// answers consentRequested with consentClosed() and the request's id, and finished follows.
// statusWith() enters usageStats only when given a state, which keeps a missing entry apart from
// notApplicable.
PermissionStatus statusWith(std::optional<PermissionState> usage) {
    PermissionStatus status;
    status.states[EnforcementPermission::windowsService] = PermissionState::granted;
    if (usage) status.states[EnforcementPermission::usageStats] = *usage;
    return status;
}

TEST(KidUsageRowTest, TheRowFollowsTheUsageAccessStateAndTheConsent) {
    struct Case {
        // Two kinds of absence meet here: no status at all, and a status without a usageStats
        // entry. Both must give a hidden row.
        std::optional<PermissionStatus> status;
        bool outdated;
        KidUsageRowKind kind;
    };
    // An outdated consent matters only once access is granted: granted gives hidden with false and
    // note with true. A denied state gives the tile with either flag, and the first three cases
    // stay hidden although the consent is outdated.
    const Case cases[] = {
        {std::nullopt, true, KidUsageRowKind::hidden},
        // The computer's status: the service permission only.
        {statusWith(std::nullopt), true, KidUsageRowKind::hidden},
        {statusWith(PermissionState::notApplicable), true, KidUsageRowKind::hidden},
        {statusWith(PermissionState::granted), false, KidUsageRowKind::hidden},
        {statusWith(PermissionState::granted), true, KidUsageRowKind::note},
        {statusWith(PermissionState::denied), false, KidUsageRowKind::tile},
        {statusWith(PermissionState::permanentlyDenied), true, KidUsageRowKind::tile},
    };
    int i = 0;
    for (const Case& c : cases) EXPECT_EQ(kidUsageRowOf(c.status, c.outdated), c.kind) << i++;
}

class KidUsageRowPictures : public ScreenHost {
protected:
    void SetUp() override {
        KidUsageRowPort::Parts parts;
        // The callbacks capture the fixture and read its members when called, so the port sees
        // later changes without being rebuilt.
        parts.status = [this] { return status; };
        parts.consentOutdated = [this] { return outdated; };
        port = std::make_unique<KidUsageRowPort>(parts);
        hostQml("Rectangle { color: Design.kidTheme.kidColors.surface\n"
                "  property alias row: row\n"
                "  KidUsageAccessRow { id: row; objectName: \"row\"; x: 20; y: 20; width: parent.width - 40 } }",
                600, 260);
        QObject* row = view.rootObject()->property("row").value<QObject*>();
        row->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        row->setProperty("requests", QVariant::fromValue<QObject*>(&requests));
        showHosted();
    }
    // Both values are stored before the signal goes out, so the row never reads a new status
    // beside an old consent flag.
    void set(std::optional<PermissionState> usage, bool consentOutdated) {
        status = statusWith(usage);
        outdated = consentOutdated;
        emit port->changed();
    }

    // Empty until the first set(), which is the state the first check of the test sees.
    std::optional<PermissionStatus> status;
    bool outdated = false;
    std::unique_ptr<KidUsageRowPort> port;
    PermissionRequests requests{nullptr};
};

TEST_F(KidUsageRowPictures, EachFormOpensTheDisclosure) {
    // The spies are never cleared, so their sizes run on over the whole test: 1 after the note's
    // button, 2 after the tile's.
    QSignalSpy asked(&requests, &PermissionRequests::consentRequested);
    QSignalSpy done(&requests, &PermissionRequests::finished);
    EXPECT_FALSE(item(QStringLiteral("row"))->isVisible());
    set(PermissionState::granted, false);
    EXPECT_FALSE(item(QStringLiteral("row"))->isVisible());

    set(PermissionState::granted, true);
    // Checked right after the signal with no wait: the row has to change form while changed is
    // being handled.
    ASSERT_TRUE(item(QStringLiteral("kidUsageNote"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("kidUsageTileCard"))->isVisible());
    render(QStringLiteral("kid-home-usage-note-en"));
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("kid-home-usage-note-pt"));
    setLocale(QStringLiteral("en"));
    tap(item(QStringLiteral("kidUsageSee")));
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked.last().at(1).toString(), "");  // no pending audience
    // The signal's first argument is the request's id; handing it back ties this answer to the
    // request, which must finish before the second form asks.
    requests.consentClosed(asked.last().at(0).toInt(), false);
    ASSERT_TRUE(waitUntil([&] { return done.size() == 1; }));
    EXPECT_EQ(done.last().at(0).toString(), "usageStats");

    set(PermissionState::permanentlyDenied, false);
    ASSERT_TRUE(item(QStringLiteral("kidUsageTileCard"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("kidUsageNote"))->isVisible());
    // The tile is told the exact state, so it can tell permanentlyDenied from denied although both
    // choose the same form.
    EXPECT_EQ(item(QStringLiteral("kidUsageTile"))->property("permissionState").toString(), "permanentlyDenied");
    render(QStringLiteral("kid-home-usage-tile-en"));
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("kid-home-usage-tile-pt"));
    setLocale(QStringLiteral("en"));
    tap(item(QStringLiteral("permissionAction")));
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked.last().at(1).toString(), "");
    requests.consentClosed(asked.last().at(0).toInt(), false);
    ASSERT_TRUE(waitUntil([&] { return done.size() == 2; }));
}

}  // namespace
}  // namespace murvello::testing
