// The tasks tab of the composed app reads the app-wide economy: the focus
// card drives the one focus session the shield trigger also watches, and the
// balance pill opens the app's own ledger.

#include <gtest/gtest.h>

#include "entry_test_support.h"
#include "features/gamification/gamification_holders.h"
#include "features/tasks/tasks_port.h"
#include "shell/app_context.h"

namespace murvello::testing {
namespace {

TEST(TasksEntry, TheTasksTabReadsTheAppWideLedgerAndFocusSession) {
    QTemporaryDir dir;
    Started app({sandbox(dir, dir.filePath(QStringLiteral("data/murvello.sqlite"))), {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    auto* port = AppContext::of(app.view->engine())->tasksPort();
    ASSERT_NE(port, nullptr);
    state::Scope& scope = app.entry->scope();
    EXPECT_EQ(port->focusSession(), scope.read(focusSessionProvider).get());
    EXPECT_EQ(port->ledger(), scope.read(folegoLedgerProvider).get());
    EXPECT_EQ(port->balanceLabel(), QStringLiteral("0 min"));
}

}  // namespace
}  // namespace murvello::testing
