// A database watch that fails, seen through the repositories' stream
// combinators: a consumer that listens for failures hears it and then the
// next value; one that listens for values only hears values only.

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/remote/stream_ops.h"
#include "core/state/stream_failures.h"
#include "db_test_support.h"

namespace murvello::testing {
namespace {

TEST(StreamFailures, AFailedWatchReachesFailureListenersThroughTheCombinators) {
    auto database = AppDatabase::memory();
    auto failing = std::make_shared<bool>(false);
    auto settings = database->watch([failing](Connection& c) {
        const auto rows = c.select("SELECT key FROM local_settings", {}, [](const ResultRow&) { return 0; });
        if (*failing) throw std::runtime_error("disk I/O error");
        return static_cast<int>(rows.size());
    });
    // The shapes the cached repositories build: a switch over a mapped,
    // de-duplicated watch.
    auto counts = remote::mapStream<int, int>(remote::distinctStream(remote::watchedStream(settings)),
                                              [](const int& n) { return n * 10; });
    auto switched = remote::switchStream<int, int>(counts, [settings](const int& outer) {
        return remote::mapStream<int, int>(remote::watchedStream(settings),
                                           [outer](const int& inner) { return outer + inner; });
    });

    for (const bool switching : {false, true}) {
        const Stream<int>& stream = switching ? switched : counts;
        *failing = false;
        std::vector<std::optional<int>> heard;  // none for a failure
        std::vector<int> valuesOnly;
        Subscription aware = listenWithFailures<int>(
            stream, [&](const int& value) { heard.push_back(value); },
            [&](std::exception_ptr error) {
                EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
                heard.push_back(std::nullopt);
            });
        Subscription plain = stream.listen([&](const int& value) { valuesOnly.push_back(value); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty() && !valuesOnly.empty(); })) << switching;
        const std::size_t before = heard.size();
        const std::size_t plainBefore = valuesOnly.size();

        *failing = true;
        await(database->putSetting(QStringLiteral("a"), QStringLiteral("1")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() > before; })) << switching;
        EXPECT_EQ(heard.back(), std::nullopt) << switching;
        EXPECT_EQ(valuesOnly.size(), plainBefore) << switching;

        *failing = false;
        await(database->putSetting(QStringLiteral("b"), QStringLiteral("2")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard.back().has_value(); })) << switching;
        settle(*database);
        EXPECT_GT(valuesOnly.size(), plainBefore) << switching;
        EXPECT_EQ(heard.back(), valuesOnly.back()) << switching;
        await(database->run([](Connection& c) { c.execute("DELETE FROM local_settings", {}); }));
        settle(*database);
    }
}

}  // namespace
}  // namespace murvello::testing
