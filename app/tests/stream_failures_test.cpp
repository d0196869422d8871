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
#include "wait_until.h"

namespace murvello::testing {
namespace {

TEST(StreamFailures, AFailedWatchReachesFailureListenersThroughTheCombinators) {
    auto database = AppDatabase::memory();
    // The failure follows from what is stored, not from a flag the test flips:
    // each subscription re-reads on the database's worker at its own pace, and
    // on a loaded machine a read meant for the failing state could otherwise
    // run after the flag went back.
    const auto kBroken = QStringLiteral("broken");
    auto settings = database->watch([](Connection& c) {
        const auto keys = c.select("SELECT key FROM local_settings", {},
                                   [](const ResultRow& row) { return row.text("key"); });
        int count = 0;
        for (const auto& key : keys) {
            if (key == QLatin1String("broken")) throw std::runtime_error("disk I/O error");
            ++count;
        }
        return count;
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
        std::vector<std::optional<int>> heard;  // none for a failure
        std::vector<int> valuesOnly;
        Subscription aware = listenWithFailures<int>(
            stream, [&](const int& value) { heard.push_back(value); },
            [&](std::exception_ptr error) {
                EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
                heard.push_back(std::nullopt);
            });
        Subscription plain = stream.listen([&](const int& value) { valuesOnly.push_back(value); });
        ASSERT_TRUE(waitUntil([&] { return !heard.empty() && !valuesOnly.empty(); }, "the first values"))
            << switching;
        settle(*database);
        const std::size_t before = heard.size();
        const std::size_t plainBefore = valuesOnly.size();

        await(database->putSetting(kBroken, QStringLiteral("1")));
        ASSERT_TRUE(waitUntil([&] { return heard.size() > before; }, "the failure")) << switching;
        EXPECT_EQ(heard.back(), std::nullopt) << switching;
        settle(*database);
        EXPECT_EQ(valuesOnly.size(), plainBefore) << switching;

        await(database->run([](Connection& c) {
            c.execute("DELETE FROM local_settings", {});
            c.execute("INSERT INTO local_settings (key, value) VALUES ('b', '2')", {});
        }));
        // One row: ten from the outer count, and one more from the inner watch
        // when switching.
        const int expected = switching ? 11 : 10;
        ASSERT_TRUE(waitUntil(
            [&] {
                return !heard.empty() && heard.back() == std::optional<int>(expected) &&
                       valuesOnly.size() > plainBefore && valuesOnly.back() == expected;
            },
            "both listeners to hear the recovered value"))
            << switching;
        await(database->run([](Connection& c) { c.execute("DELETE FROM local_settings", {}); }));
        settle(*database);
    }
}

}  // namespace
}  // namespace murvello::testing
