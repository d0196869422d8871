#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/state/provider.h"
#include "entry/scope_reads.h"

using namespace murvello;

namespace {

int countBuilds = 0;
const state::Provider<std::shared_ptr<int>> countedProvider{QStringLiteral("countedProvider"), [](state::Scope&) {
                                                                ++countBuilds;
                                                                return std::make_shared<int>(7);
                                                            }};
int perKeyBuilds = 0;
const state::Family<std::string, std::shared_ptr<std::string>> perKeyProvider{
    QStringLiteral("perKeyProvider"), [](state::Scope&, const std::string& key) {
        ++perKeyBuilds;
        return std::make_shared<std::string>(key + "!");
    }};
const state::Provider<std::shared_ptr<int>> unboundProvider{QStringLiteral("unboundProvider")};
const state::Provider<std::shared_ptr<int>> brokenProvider{
    QStringLiteral("brokenProvider"),
    [](state::Scope&) -> std::shared_ptr<int> { throw std::runtime_error("the store did not open"); }};

}  // namespace

// A port composed at start reaches its holders only when a screen first asks:
// composing must not build them (their watches and backend reads would start
// before anyone looks), and later asks share the scope's one holder.
TEST(EntryCompose, OnDemandReadsWhenAskedAndSharesTheScopesHolder) {
    countBuilds = 0;
    perKeyBuilds = 0;
    state::Scope scope;
    const auto counted = compose::onDemand(scope, countedProvider);
    const auto perKey = compose::onDemand(scope, perKeyProvider);
    EXPECT_EQ(countBuilds, 0);
    EXPECT_EQ(perKeyBuilds, 0);

    const auto first = counted();
    EXPECT_EQ(*first, 7);
    EXPECT_EQ(counted(), first);
    EXPECT_EQ(first, scope.read(countedProvider));
    EXPECT_EQ(countBuilds, 1);

    EXPECT_EQ(*perKey("a"), "a!");
    EXPECT_EQ(*perKey("b"), "b!");
    EXPECT_EQ(perKey("a"), scope.read(perKeyProvider, std::string("a")));
    EXPECT_EQ(perKeyBuilds, 2);
}

// A holder some compositions leave out answers empty, whether it has no value
// at all or fails to build; one that is there is handed on.
TEST(EntryCompose, OnDemandIfProvidedAnswersEmptyForWhatTheScopeLacks) {
    state::Scope scope;
    EXPECT_EQ(compose::onDemandIfProvided(scope, unboundProvider)(), nullptr);
    EXPECT_EQ(compose::onDemandIfProvided(scope, brokenProvider)(), nullptr);

    const auto bound = compose::onDemandIfProvided(scope, unboundProvider);
    scope.override(unboundProvider, std::make_shared<int>(3));
    ASSERT_NE(bound(), nullptr);
    EXPECT_EQ(*bound(), 3);
}
