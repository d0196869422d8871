// The kid block screen offscreen on a paired kid computer, over the real time
// requests against the backend test server and the real coin economy: an app
// whose name holds "&", "#", "=" and spaces keeps it from the route to the
// request and the guardian area; a cooldown; a blocked site.

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/kid/kid_holders.h"
#include "features/kid/kid_block_view_model.h"
#include "features/kid/kid_home_port.h"
#include "features/kid/kid_screen_rules.h"
#include "kid_block_test_support.h"
#include "kid_fake_adapter.h"
#include "kid_home_test_support.h"
#include "kid_test_support.h"
#include "navigation/route_table.h"
#include "screen_test_support.h"

namespace murvello::testing {
namespace {

using namespace kid_test;

const QString kOddName = QStringLiteral("My Game #1=x&y.exe");

class KidBlockPictures : public ScreenHost, public KidFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        backend.answer("device_time_requests", json::array());
        seedPairing(*db);
        putSetting(*db, "ui.device_role", "kid");
        loadStore();
        await(store->ensureDeviceToken());

        economy = quietEconomy(*db, adapter, store, clock.clock());
        KidHomePort::Parts home = homeParts(economy, store, clock.clock());
        homePort = std::make_unique<KidHomePort>(home);
        ASSERT_TRUE(QTest::qWaitFor([&] { return homePort->wallet().has_value(); }, 5000));

        KidBlockPort::Parts parts;
        parts.requests = kidTimeRequestsFor(store, backend.gateway);
        parts.paired = std::make_shared<DerivedValue<bool>>([] { return true; });
        parts.platform = RulePlatform::windows;
        parts.clock = clock.clock();
        port = std::make_unique<KidBlockPort>(parts);
    }

    // Opens the screen the way the router does: from a location.
    void open(const QString& location) {
        const auto match = matchRoute(location);
        ASSERT_TRUE(match);
        QVariantMap query;
        for (const auto& [key, value] : match->location.query) query.insert(key, value);
        hostQml("KidBlockScreen {}", 900, 1100);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        view.rootObject()->setProperty("homePort", QVariant::fromValue<QObject*>(homePort.get()));
        view.rootObject()->setProperty("routePage", QVariantMap{{QStringLiteral("query"), query}});
        showHosted();
    }
    QObject* vm() { return view.rootObject()->property("viewModel").value<QObject*>(); }
    QString vmText(const char* name) { return vm()->property(name).toString(); }
    bool askEnabled() { return vm()->property("requestEnabled").toBool(); }
    void ask() {
        tap(item(QStringLiteral("kidBlockAskButton")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vm()->property("sending").toBool(); }, 10000));
    }

    KidBackend backend;
    std::shared_ptr<FakeKidAdapter> adapter = std::make_shared<FakeKidAdapter>();
    ManualClock clock;
    std::shared_ptr<KidEconomyService> economy;
    std::unique_ptr<KidHomePort> homePort;
    std::unique_ptr<KidBlockPort> port;
};

TEST_F(KidBlockPictures, AnOddAppNameReachesTheRequestAndTheGuardianAreaWhole) {
    open(AppRoutes::kidBlockFor(kOddName, LaunchBlockReason::quota));
    ASSERT_TRUE(QTest::qWaitFor([&] { return askEnabled(); }, 10000));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "Today's time is up");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))),
              "You already used today's agreed time for My Game #1=x&y.exe.");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockOpeningTime"))), "tomorrow");
    EXPECT_EQ(vmText("coinsText"), "0 coins");
    // The computer does not trade coins for minutes.
    EXPECT_FALSE(item(QStringLiteral("kidBlockCoinsNote"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("kidBlockTradeHint"))),
              "Trading coins for minutes does not work on the computer yet.");
    EXPECT_TRUE(item(QStringLiteral("kidBlockTradeHint"))->isVisible());

    const auto guardian = matchRoute(vmText("guardianLocation"));
    ASSERT_TRUE(guardian);
    EXPECT_EQ(guardian->route->name, "kid-guardian-area");
    const auto args = kidGuardianAreaArgs(*guardian);
    EXPECT_EQ(args.app, kOddName);
    EXPECT_EQ(args.label, kOddName);
    render(QStringLiteral("kid-block-quota-en"));
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "O tempo de hoje acabou");
    render(QStringLiteral("kid-block-quota-pt"));
    setLocale(QStringLiteral("en"));

    backend.answer("device_request_time",
                   {{"id", "tr-1"},
                    {"status", "pending"},
                    {"minutes", 15},
                    {"target", {{"type", "app"}, {"platform", "windows"}, {"identifier", kOddName.toStdString()}}},
                    {"requested_at", "2026-03-02T12:00:00Z"},
                    {"expires_at", "2026-03-02T12:30:00Z"}});
    ask();
    const auto sent = backend.calls("device_request_time");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]["p_target"]["identifier"], kOddName.toStdString());
    EXPECT_FALSE(sent[0]["p_target"].contains("label"));
    EXPECT_EQ(vmText("requestLabel"), "Request sent");
    EXPECT_FALSE(askEnabled());
    EXPECT_EQ(text(item(QStringLiteral("kidBlockGoodUntil"))),
              "Good until " + formatTimeOfDayLocal(utc(2026, 3, 2, 12, 30)) + ".");
    render(QStringLiteral("kid-block-sent-en"));
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(vmText("requestLabel"), "Pedido enviado");
    render(QStringLiteral("kid-block-sent-pt"));
    setLocale(QStringLiteral("en"));
}

TEST_F(KidBlockPictures, ACooldownDisablesTheButtonUntilItsTime) {
    open(AppRoutes::kidBlockFor(QStringLiteral("game.exe")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return askEnabled(); }, 10000));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "This app is blocked right now");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "game.exe is blocked by this device's rules.");
    EXPECT_FALSE(item(QStringLiteral("kidBlockOpening"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("kidBlockCoinsNote"))->isVisible());

    backend.answer("device_request_time", {{"error", "cooldown"}, {"retry_at", "2026-03-02T13:00:00Z"}});
    ask();
    EXPECT_FALSE(askEnabled());
    const QString hint = "You can ask again at " + formatTimeOfDayLocal(utc(2026, 3, 2, 13)) + ".";
    EXPECT_EQ(text(item(QStringLiteral("kidBlockAskHint"))), hint);
    EXPECT_TRUE(item(QStringLiteral("kidBlockAskHint"))->isVisible());
    // A read of the list keeps the refusal.
    QSignalSpy read(vm(), SIGNAL(changed()));
    QMetaObject::invokeMethod(vm(), "start");
    ASSERT_TRUE(read.wait(10000));
    EXPECT_EQ(text(item(QStringLiteral("kidBlockAskHint"))), hint);
    renderBoth(QStringLiteral("kid-block-cooldown"));
}

TEST_F(KidBlockPictures, ABlockedSiteAsksNoTimeAndOpensTheAreaWithoutAQuery) {
    open(QStringLiteral("/crianca/bloqueio?site=*.video.example"));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "This site is blocked right now");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "video.example is blocked by this device's rules.");
    EXPECT_TRUE(item(QStringLiteral("kidBlockNotAnApp"))->isVisible());
    EXPECT_EQ(vmText("guardianLocation"), "/crianca/responsavel");
    renderBoth(QStringLiteral("kid-block-site"));
}

}  // namespace
}  // namespace murvello::testing
