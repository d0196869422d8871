/*
 * Parses the package built into the app, when there is one, and checks that it offers enough
 * subjects, games, missions and badges.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "core/content/builtin_content.h"
#include "task_wait.h"

using namespace murvello;

TEST(ContentShippedPackage, ParsesAndCoversWhatTheKidScreensNeed) {
    if (!QFile::exists(kBuiltInContentRoot + QStringLiteral("content.json"))) {
        GTEST_SKIP() << "app/assets/content/ holds no package yet: nothing built in to parse";
    }
    // Reports the parser's message before rethrowing, since without a bundle the test cannot go
    // on.
    ContentBundle bundle = [] {
        try {
            return murvello::testing::await(parseContentFrom(builtInContentReader()));
        } catch (const ContentFormatException& e) {
            ADD_FAILURE() << e.what();
            throw;
        }
    }();
    EXPECT_GE(bundle.subjects().size(), 3);
    EXPECT_GE(bundle.games().size(), 2);
    // The bands must cover grades 1 to 9 without a gap.
    for (int grade = 1; grade <= 9; ++grade) EXPECT_TRUE(bundle.bandForGrade(grade)) << grade;
    EXPECT_FALSE(bundle.missions().isEmpty());
    EXPECT_FALSE(bundle.badges().isEmpty());
}
