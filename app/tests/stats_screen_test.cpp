// The Stats tab offscreen: the placeholder while nothing is read, the card a
// computer that does not measure screen time settles on, and the load failure
// with its period controls and retry, and the missing usage access that is
// asked for. With SCREENS_RENDER_DIR set, each state is also saved as pictures.

#include <QMetaEnum>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <unordered_map>

#include "core/usage/usage_holders.h"
#include "features/stats/stats_view_model.h"
#include "kid_fake_adapter.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

// The adapter's answer to every usage read.
class UsageAdapter : public kid_test::FakeKidAdapter {
public:
    explicit UsageAdapter(UsageHistoryUnavailableReason reason) : reason_(reason) {}
    // Ignores the span, so whichever window the screen asks for ends in the same unavailable
    // result.
    QCoro::Task<UsageHistoryResult> usageHistory(UsageSpan) override { co_return UsageHistoryUnavailable{reason_}; }

private:
    UsageHistoryUnavailableReason reason_;
};

// One holder per window, over that adapter, on a fixed clock.
class ScriptedReports : public UsageReportsAccess {
public:
    // The refresh takes the clock, so the clock member has to stay declared above it: members are
    // initialised in declaration order, not in the order written here.
    explicit ScriptedReports(UsageHistoryUnavailableReason reason)
        : adapter_(std::make_shared<UsageAdapter>(reason)),
          refresh_(std::make_shared<UsageRefresh>(clock_, QTimeZone::utc(), nullptr)) {}
    // Builds the holder the first time a window is asked for and returns the same one afterwards.
    // The map keeps ownership, and since it stores pointers, a holder stays at its address when
    // other windows are added.
    LocalUsageReportHolder* report(UsagePeriod period, int offset) override {
        auto& slot = holders_[UsageWindowKey{period, offset}];
        if (!slot) {
            slot = std::make_unique<LocalUsageReportHolder>(adapter_, clock_, QTimeZone::utc(), refresh_, period, offset);
        }
        return slot.get();
    }
    // Counts the call for the tests, then passes it to the refresh object that all the holders
    // share.
    void refresh() override {
        ++refreshes;
        refresh_->refresh();
    }
    QDateTime now() const override { return clock_(); }
    QTimeZone zone() const override { return QTimeZone::utc(); }

    int refreshes = 0;

private:
    Clock clock_ = [] { return QDateTime(QDate(2026, 3, 4), QTime(15, 0), QTimeZone::utc()); };
    std::shared_ptr<UsageAdapter> adapter_;
    std::shared_ptr<UsageRefresh> refresh_;
    std::unordered_map<UsageWindowKey, std::unique_ptr<LocalUsageReportHolder>, UsageWindowKeyHash> holders_;
};

class StatsScreenPictures : public ScreenHost {
protected:
    // A null argument leaves the screen's reports property unset, which is the nothing-read case.
    // Otherwise the reports are set before the screen is shown, and they stay owned by the test.
    void host(ScriptedReports* reports) {
        hostQml("StatsScreen {}", 420, 800);
        if (reports) view.rootObject()->setProperty("reports", QVariant::fromValue<QObject*>(reports));
        showHosted();
        settle();
    }
    QObject* vm() { return view.rootObject()->property("viewModel").value<QObject*>(); }
    StatsViewModel::State state() { return vm()->property("state").value<StatsViewModel::State>(); }
    ::testing::AssertionResult settlesOn(StatsViewModel::State expected) {
        // The state's name goes along as the description of what is being waited for.
        return waitUntil([&] { return state() == expected; },
                         QMetaEnum::fromType<StatsViewModel::State>().valueToKey(static_cast<int>(expected)));
    }
};

TEST_F(StatsScreenPictures, WithNothingReadTheControlsShowOverThePlaceholder) {
    host(nullptr);
    EXPECT_EQ(state(), StatsViewModel::State::Loading);
    EXPECT_TRUE(item("statsTabs")->isVisible());
    EXPECT_EQ(text(item("statsPeriodLabel")), "TODAY");
    // The period starts at the current window, so there is nothing later to step to.
    EXPECT_FALSE(item("statsNext")->isEnabled());
    renderBoth(QStringLiteral("stats-loading"));
    setLocale(QStringLiteral("pt"));
    // The label follows the language change on the screen already shown, without hosting it again.
    EXPECT_EQ(text(item("statsPeriodLabel")), "HOJE");
}

TEST_F(StatsScreenPictures, AComputerThatDoesNotMeasureShowsOnlyItsCard) {
    ScriptedReports reports(UsageHistoryUnavailableReason::unsupported);
    host(&reports);
    ASSERT_TRUE(settlesOn(StatsViewModel::State::Unsupported));
    EXPECT_FALSE(item("statsTabs")->isVisible());
    EXPECT_FALSE(item("statsPeriodHeader")->isVisible());
    EXPECT_TRUE(item("statsNotMeasured")->isVisible());
    EXPECT_TRUE(item("statsBalancePill")->isVisible());
    renderBoth(QStringLiteral("stats-not-measured"));
}

TEST_F(StatsScreenPictures, AFailedReadKeepsTheControlsAndItsRetryReadsAgain) {
    ScriptedReports reports(UsageHistoryUnavailableReason::failed);
    host(&reports);
    ASSERT_TRUE(settlesOn(StatsViewModel::State::Failed));
    EXPECT_TRUE(item("statsTabs")->isVisible());
    EXPECT_TRUE(item("statsPeriodHeader")->isVisible());
    EXPECT_FALSE(item("statsNotMeasured")->isVisible());
    // The numbers are positions in the period choice: 1 selects the week and 2 the month, as the
    // labels confirm.
    QMetaObject::invokeMethod(vm(), "selectPeriod", Q_ARG(int, 1));
    EXPECT_EQ(text(item("statsPeriodLabel")), "THIS WEEK");
    QMetaObject::invokeMethod(vm(), "selectPeriod", Q_ARG(int, 2));
    EXPECT_EQ(vm()->property("offset").toInt(), 0);
    EXPECT_EQ(text(item("statsPeriodLabel")), "THIS MONTH");
    // The month has a holder of its own, which does its own read, so the failure has to be waited
    // for again.
    ASSERT_TRUE(settlesOn(StatsViewModel::State::Failed));
    renderBoth(QStringLiteral("stats-failed"));
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(text(item("statsPeriodLabel")), "ESTE MÊS");
    // Back to English, since the failure text below is compared in that language.
    setLocale(QStringLiteral("en"));

    EXPECT_TRUE(item("loadFailureTitle")->isVisible());
    // The usage comes from this device's service: no connection is blamed.
    EXPECT_EQ(text(item("loadFailureBody")), "This device's protection service didn't answer right now. Try again in a moment.");
    tap(item("retryButton"));
    // Changing the period didn't count as a refresh; the tap on retry is the only one.
    EXPECT_EQ(reports.refreshes, 1);
}

TEST_F(StatsScreenPictures, MissingUsageAccessIsAskedForAndAnAllowReadsTheReportAgain) {
    ScriptedReports reports(UsageHistoryUnavailableReason::permissionMissing);
    host(&reports);
    ASSERT_TRUE(settlesOn(StatsViewModel::State::PermissionMissing));
    EXPECT_TRUE(item("statsPermission")->isVisible());
    EXPECT_FALSE(item("statsTabs")->isVisible());
    EXPECT_EQ(item("statsPermissionButton")->property("label").toString(), "Allow usage access");
    renderBoth(QStringLiteral("stats-permission"));

    tap(item("statsPermissionButton"));
    QObject* consent = nullptr;
    // The consent view is empty until it has loaded, so the test waits for the item before it can
    // close it.
    ASSERT_TRUE(waitUntil([&] {
        consent = item("statsConsent")->property("item").value<QObject*>();
        return consent != nullptr;
    }));
    // Closing with false is a refusal: the consent view is deactivated and the report is not read
    // again.
    QMetaObject::invokeMethod(consent, "closed", Q_ARG(bool, false));
    EXPECT_FALSE(item("statsConsent")->property("active").toBool());
    EXPECT_EQ(reports.refreshes, 0);

    tap(item("statsPermissionButton"));
    ASSERT_TRUE(waitUntil([&] {
        // Fetched anew on each try, because the pointer from the first round belongs to a view
        // that has since been deactivated.
        consent = item("statsConsent")->property("item").value<QObject*>();
        return consent != nullptr;
    }));
    // Closing with true means access was allowed, and that alone triggers the one refresh.
    QMetaObject::invokeMethod(consent, "closed", Q_ARG(bool, true));
    EXPECT_EQ(reports.refreshes, 1);
}

}  // namespace
}  // namespace murvello::testing
