#pragma once

// Helpers for database tests: wait for a coroutine from a plain test body
// (failures come back as exceptions), and flush the database's deliveries.

#include "core/store/database.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "task_wait.h"
#include <QCoreApplication>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace murvello::testing {

// Waits until every job queued so far has run and every delivery it caused has
// reached the owner's loop: deliveries are queued before the resume of a later job.
inline void settle(AppDatabase& database) {
    await(database.run([](Connection&) {}));
    QCoreApplication::processEvents();
}

// The message of the failure a task ends with, or an empty text when it succeeds.
template <class T>
std::string failureOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A small personal document.
inline RuleSetDocument makeDocument(const QString& id, std::int64_t version = 1,
                                    std::vector<Rule> rules = {}) {
    RuleSetDocument document;
    document.rulesetId = id;
    document.version = version;
    document.rules = std::move(rules);
    document.updatedAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    return document;
}

inline Rule makeRule(const QString& id, const QString& pattern,
                     std::optional<QString> source = std::nullopt,
                     std::optional<QDateTime> expiresAt = std::nullopt) {
    Rule rule;
    rule.id = id;
    rule.action = RuleAction::block;
    rule.priority = 10;
    rule.target = DomainTarget{pattern};
    rule.source = std::move(source);
    rule.expiresAt = std::move(expiresAt);
    return rule;
}

inline std::vector<QString> ruleIds(const RuleSetDocument& document) {
    std::vector<QString> ids;
    for (const auto& rule : document.rules) ids.push_back(rule.id);
    return ids;
}

// A clock the test moves by hand.
struct DatabaseClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    std::function<QDateTime()> function() {
        return [this] { return now; };
    }
};

// An in-memory database on a clock the test moves by hand.
struct ClockedDatabase : ::testing::Test {
    std::unique_ptr<AppDatabase> db = AppDatabase::memory();
    DatabaseClock clock;
    void SetUp() override { db->setClock(clock.function()); }
};

}  // namespace murvello::testing
