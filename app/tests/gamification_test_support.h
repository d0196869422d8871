/*
 * Gives the economy tests one fixture that owns the clock and the database, with helpers that
 * write lots and rule sets and read back what the code under test stored. The helpers await their
 * database work, so a test can check state right after calling them. Time is shared by reference:
 * the database's clock, the service environment and the helpers all read the same `now`, and
 * advance() moves it together with the timers. PersonalEconomyTest ties this to googletest,
 * setting the clock before the first document is written and letting unfinished work end before
 * the members go.
 */
#pragma once

// Fixtures of the credit economy's tests: an in-memory database, a clock and
// timers the test moves by hand, and a sync stand-in that applies the own set
// the way the sync service does (the applied document becomes the own set).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimeZone>

#include "core/gamification/credit_service.h"
#include "core/gamification/gamification_dao.h"
#include "core/gamification/gamification_models.h"
#include "core/gamification/gamification_service.h"
#include "core/gamification/local_day.h"
#include "core/repositories/rule_set_repository.h"
#include "core/store/database.h"
#include "db_test_support.h"
#include "enforcement_test_support.h"
#include "task_wait.h"

namespace murvello::gamification_test {

using testing::await;

class ApplyingSync : public RuleSetSyncService {
public:
    explicit ApplyingSync(AppDatabase& database) : database_(database) {}

    // Applies the first assigned set and records its id alone. With nothing assigned it returns
    // without touching the applied document. The counter rises before the failure check, so
    // refused attempts are counted too.
    QCoro::Task<void> applyFromLocal(bool) override {
        ++applies;
        if (failApply) throw std::runtime_error("serviço recusou");
        auto read = database_.assignedRuleSets();
        const std::vector<RuleSetDocument> assigned = co_await read;
        if (assigned.empty()) co_return;
        std::vector<QString> ids;
        ids.push_back(assigned.front().rulesetId);
        auto save = database_.saveAppliedDocument(assigned.front(), ids);
        co_await save;
    }
    QCoro::Task<void> syncNow(QString) override { co_return; }

    int applies = 0;
    bool failApply = false;

private:
    // Not owned: the database must outlive this object.
    AppDatabase& database_;
};

// A clock and timers that move together.
struct ManualTime {
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(12, 0), QTimeZone::utc());  // a Wednesday
    std::shared_ptr<enforcement_test::ManualTimerSource> timers = std::make_shared<enforcement_test::ManualTimerSource>();

    // Moves in slices of at most one second, so 2500 ms goes as 1000, 1000 and 500. The clock is
    // moved before the timers, so a callback reads the time it was due within a second, and events
    // are processed after every slice to let work it queued run before the next.
    void advance(std::chrono::milliseconds by) {
        // Timers fire in order; the clock follows each one as it fires.
        const QDateTime target = now.addMSecs(by.count());
        auto step = std::chrono::milliseconds(0);
        while (step < by) {
            const auto slice = std::min(by - step, std::chrono::milliseconds(1000));
            step += slice;
            now = now.addMSecs(slice.count());
            timers->advance(slice);
            QCoreApplication::processEvents();
        }
        // The slices already add up to this; setting it again holds the result even if a callback
        // changed `now`.
        now = target;
    }

    // The clock closure keeps a pointer to this object, so it must neither move nor die before the
    // environment's users. The timer source is shared.
    GamificationEnvironment environment() {
        GamificationEnvironment env;
        env.clock = [this] { return now; };
        env.zone = QTimeZone::utc();
        env.timers = timers;
        return env;
    }
};

class EconomyFixture {
public:
    EconomyFixture() : database(AppDatabase::memory()) {}

    QDateTime at(int day, int hour, int minute = 0) const {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone::utc());
    }

    // Writes the document straight in as the applied one, without a sync service. The id and
    // version 1 are the same on every call; mode and rules are what callers vary, and a parental
    // set also gets a pin entry.
    void applyDocument(RuleSetMode mode, std::vector<Rule> rules = {}) {
        RuleSetDocument document = testing::makeDocument(QStringLiteral("applied-set"), 1, std::move(rules));
        document.mode = mode;
        if (mode == RuleSetMode::parental) document.parentalPin = ParentalPin{std::nullopt, true, std::nullopt};
        await(database->saveAppliedDocument(document, {document.rulesetId}));
    }
    void setKidDevice() { await(database->putSetting(QStringLiteral("ui.device_role"), QStringLiteral("kid"))); }

    // Inserts a full lot, then takes `consumed` off through the same debit call that spending
    // uses, so a part-used lot is reached by the normal path.
    void addLot(const QString& id, std::int64_t minutes, const QDateTime& expiresAt, std::int64_t consumed = 0) {
        auto dao = GamificationDao(*database);
        await(dao.insertLot(id, minutes, QStringLiteral("quest"), std::nullopt, time.now, expiresAt, time.now));
        if (consumed > 0) await(dao.applyLotDebits({{id, consumed}}, time.now));
    }
    QList<FolegoLot> lots() {
        return await(database->run([](Connection& c) { return gamification_db::allLots(c); }));
    }
    QList<GameEvent> events() {
        return await(database->run([](Connection& c) { return gamification_db::eventsByKinds(c); }));
    }
    std::int64_t available() {
        // Copied, so the query holds the moment of the call and no reference to the fixture.
        const QDateTime now = time.now;
        return await(database->run([now](Connection& c) { return gamification_steps::availableFolego(c, now); }));
    }

    // Declared before the database, so it is destroyed after it: the database's clock closure
    // reads this member.
    ManualTime time;
    std::unique_ptr<AppDatabase> database;
};

// A personal device's economy on the hand-moved clock.
class PersonalEconomyTest : public ::testing::Test, public EconomyFixture {
protected:
    void SetUp() override {
        // Set before the document below is saved, so that the write already runs on the manual
        // clock.
        database->setClock([this] { return time.now; });
        applyDocument(RuleSetMode::personal);
    }
    // Work started and not awaited (a focus credit, a wake pass) ends first.
    void TearDown() override {
        // Several rounds, because work that ends in one may have queued more for the next.
        for (int i = 0; i < 3; ++i) testing::settle(*database);
    }
};

}  // namespace murvello::gamification_test
