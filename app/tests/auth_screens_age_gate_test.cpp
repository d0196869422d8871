/*
 * Puts the age question to a registrar held in memory, with the clock fixed at the last hour of
 * 2025 so that the outcome never depends on the day of the run. One test confirms an answer on
 * each side of the adult limit and reads the stored flag, the follow-up count and the value closed
 * carries. The other makes the store fail, then leaves, and checks that nothing was written.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "features/auth/age_gate_view_model.h"
#include "task_wait.h"

// The alerts age question: what each answer stores and how the page closes.
namespace murvello::testing {
namespace {

class RecordingRegistrar : public PushRegistrar {
public:
    QCoro::Task<std::optional<bool>> declaredAdult() override { co_return stored; }
    // The throw comes before the assignment, so a failing store leaves the former value in place;
    // the error reaches whoever awaits the task.
    QCoro::Task<> recordDeclaredAge(bool adult) override {
        if (fail) throw std::runtime_error("disk full");
        stored = adult;
        co_return;
    }
    QCoro::Task<> forget() override { co_return; }
    QCoro::Task<PushState> sync() override { co_return PushState{}; }

    std::optional<bool> stored;
    bool fail = false;
};

const QDateTime lateIn2025(QDate(2025, 12, 31), QTime(23, 0));

TEST(AuthScreensAgeGate, AnswersStoreOnlyTheAdultFlagAndCloseAccordingly) {
    struct Case {
        int year;
        bool adult;
    };
    for (const Case c : {Case{2006, true}, Case{2007, false}}) {
        SCOPED_TRACE(c.year);
        auto registrar = std::make_shared<RecordingRegistrar>();
        int asked = 0;
        // The inner lambda takes the counter as a parameter because a coroutine frame copies its
        // parameters but not the captures of the lambda that started it.
        AgeGateViewModel gate(registrar, lateIn2025, [&asked]() -> QCoro::Task<void> {
            return [](int* count) -> QCoro::Task<void> {
                ++*count;
                co_return;
            }(&asked);
        });
        QSignalSpy closed(&gate, &AgeGateViewModel::closed);
        EXPECT_FALSE(gate.canContinue());
        gate.choose(c.year);
        await(gate.confirm());
        EXPECT_EQ(registrar->stored, std::optional<bool>(c.adult));
        EXPECT_EQ(asked, c.adult ? 1 : 0);
        EXPECT_EQ(gate.noticeShown(), !c.adult);
        if (c.adult) {
            ASSERT_EQ(closed.count(), 1);
            EXPECT_EQ(closed.at(0).at(0), QVariant(true));
        } else {
            EXPECT_EQ(closed.count(), 0);
            // leave() must emit nothing here: the count below stays at one, and that one signal
            // carries false from dismissNotice().
            gate.leave();  // the notice has no back button
            gate.dismissNotice();
            ASSERT_EQ(closed.count(), 1);
            EXPECT_EQ(closed.at(0).at(0), QVariant(false));
        }
    }
}

TEST(AuthScreensAgeGate, LeavingStoresNothingAndAFailedStoreKeepsTheQuestion) {
    auto registrar = std::make_shared<RecordingRegistrar>();
    AgeGateViewModel gate(registrar, lateIn2025);
    EXPECT_EQ(gate.years().first(), 2025);
    EXPECT_EQ(gate.years().last(), 1925);
    QSignalSpy closed(&gate, &AgeGateViewModel::closed);
    gate.choose(1990);
    registrar->fail = true;
    EXPECT_THROW(await(gate.confirm()), std::runtime_error);
    EXPECT_FALSE(gate.busy());
    EXPECT_EQ(gate.chosenYear(), 1990);
    EXPECT_TRUE(gate.canContinue());
    EXPECT_EQ(closed.count(), 0);
    gate.leave();
    ASSERT_EQ(closed.count(), 1);
    // An invalid QVariant tells leaving without an answer apart from the answer false.
    EXPECT_FALSE(closed.at(0).at(0).isValid());
    EXPECT_EQ(registrar->stored, std::nullopt);
}

}  // namespace
}  // namespace murvello::testing
