#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

#include "core/state/errors.h"
#include "util/completer.h"
#include "task_wait.h"
#include "ui/sheet_view_model.h"

using namespace murvello;
using murvello::testing::await;

namespace view_model_operation_test {

// A view model with one operation, whose work waits for the test.
class Screen : public QObject {
public:
    ui::Operation operation{this, [this] { ++announced; }};
    int announced = 0;
    int opening = 1;
};

using Answer = platform::Completer<int>;

QCoro::Task<int> waitFor(std::shared_ptr<Answer> answer) {
    const int value = co_await *answer;
    co_return value;
}

QCoro::Task<ui::OperationOutcome<int>> runOn(Screen* screen, std::shared_ptr<Answer> answer) {
    const int asked = screen->opening;
    auto running = screen->operation.run([answer] { return waitFor(answer); },
                                         [](std::exception_ptr error) { return QStringLiteral("falhou: ") + describeError(error); },
                                         [screen, asked] { return screen->opening == asked; });
    auto outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace view_model_operation_test

using namespace view_model_operation_test;

// Busy while the work waits, with the last error gone; off again whatever
// the outcome, and a failure becomes the error text.
TEST(ViewModelOperation, BusyWhileWaitingAndOffOnEveryOutcome) {
    Screen screen;
    screen.operation.setError(QStringLiteral("old"));

    auto answer = Answer::create();
    auto running = runOn(&screen, answer);
    EXPECT_TRUE(screen.operation.busy());
    EXPECT_TRUE(screen.operation.error().isEmpty());
    answer->complete(7);
    const auto done = await(std::move(running));
    EXPECT_TRUE(done.succeeded());
    EXPECT_EQ(done.value, std::optional<int>(7));
    EXPECT_FALSE(screen.operation.busy());
    EXPECT_TRUE(screen.operation.error().isEmpty());

    auto failing = Answer::create();
    auto refused = runOn(&screen, failing);
    failing->fail(std::make_exception_ptr(std::runtime_error("disco cheio")));
    const auto failed = await(std::move(refused));
    EXPECT_TRUE(failed.failed());
    EXPECT_FALSE(failed.value.has_value());
    EXPECT_FALSE(screen.operation.busy());
    EXPECT_EQ(screen.operation.error(), QStringLiteral("falhou: disco cheio"));
    // On, then off, for each of the two.
    EXPECT_EQ(screen.announced, 4);
}

// A view model that goes while its work waits is never touched again, and
// its caller is told not to touch it either.
TEST(ViewModelOperation, AViewModelGoneDuringTheWaitIsLeftAlone) {
    for (const bool fails : {false, true}) {
        auto screen = std::make_unique<Screen>();
        auto answer = Answer::create();
        auto running = runOn(screen.get(), answer);
        screen.reset();
        if (fails) answer->fail(std::make_exception_ptr(std::runtime_error("tarde demais")));
        else answer->complete(1);
        const auto outcome = await(std::move(running));
        EXPECT_FALSE(outcome.shown);
        EXPECT_FALSE(outcome.succeeded());
        EXPECT_FALSE(outcome.failed());
    }
}

// An answer for an earlier opening of a kept sheet lands nowhere: the newer
// opening's own operation stays busy and its error is not overwritten.
TEST(ViewModelOperation, AnAnswerForAnEarlierOpeningLeavesTheNewOneAlone) {
    Screen screen;
    auto first = Answer::create();
    auto stale = runOn(&screen, first);

    screen.opening = 2;
    screen.operation.reset();
    auto second = Answer::create();
    auto current = runOn(&screen, second);

    first->fail(std::make_exception_ptr(std::runtime_error("da abertura anterior")));
    const auto dropped = await(std::move(stale));
    EXPECT_FALSE(dropped.shown);
    EXPECT_TRUE(screen.operation.busy());
    EXPECT_TRUE(screen.operation.error().isEmpty());

    second->complete(2);
    EXPECT_TRUE(await(std::move(current)).succeeded());
    EXPECT_FALSE(screen.operation.busy());
}

// The work is started only once the flag is on, so a work that fails at once
// still ends with the flag off and its text shown.
TEST(ViewModelOperation, AWorkThatThrowsBeforeItsFirstWaitEndsTheSameWay) {
    Screen screen;
    bool busyWhenStarted = false;
    auto running = screen.operation.run(
        [&]() -> QCoro::Task<void> {
            busyWhenStarted = screen.operation.busy();
            throw std::runtime_error("recusado");
        },
        [](std::exception_ptr error) { return describeError(error); });
    const auto outcome = await(std::move(running));
    EXPECT_TRUE(busyWhenStarted);
    EXPECT_TRUE(outcome.failed());
    EXPECT_FALSE(screen.operation.busy());
    EXPECT_EQ(screen.operation.error(), QStringLiteral("recusado"));
}
