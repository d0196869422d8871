/*
 * Exercises scopes that build and keep values for providers, streams with their subscriptions, and
 * tasks started without being awaited. The provider tests share one chain: the family reads the
 * derived provider, which reads the greeting, so a single override at the bottom feeds everything
 * above it. Counters at file level record builder runs and a file-level list collects log lines,
 * so a test that asserts on either clears it first.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/state/errors.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "util/detached.h"

using namespace murvello;

namespace {

// Holders as the app declares them: one without a value of its own, one
// derived from it, and a family keyed by text.
const state::Provider<std::shared_ptr<std::string>> greetingProvider{QStringLiteral("greetingProvider")};
// Counted before the greeting is read, so a build that throws counts too.
int derivedBuilds = 0;
const state::Provider<std::string> shoutProvider{QStringLiteral("shoutProvider"), [](state::Scope& scope) {
                                                     ++derivedBuilds;
                                                     return *scope.read(greetingProvider) + "!";
                                                 }};
int familyBuilds = 0;
const state::Family<std::string, std::string> perNameProvider{
    QStringLiteral("perNameProvider"), [](state::Scope& scope, const std::string& name) {
        // With the greeting "oi" and the key "ana" this gives "oi! ana"; the scope passed in
        // supplies the shout, so each scope gets text from its own override.
        ++familyBuilds;
        return scope.read(shoutProvider) + " " + name;
    }};

}  // namespace

TEST(StateHolder, ReadingWithoutOverrideFailsWithTheFixedText) {
    state::Scope scope;
    EXPECT_FALSE(scope.isProvided(greetingProvider));
    for (int i = 0; i < 2; ++i) {  // a failed read leaves nothing behind
        try {
            // The builder runs and fails on the greeting, which has neither a builder nor an
            // override here. The second round must fail the same way, not return a half-built
            // value.
            scope.read(shoutProvider);
            FAIL();
        } catch (const NotProvidedError& error) {
            EXPECT_STREQ(error.what(), "fornecido em main");
            // The error names the provider that lacks a value, not the one that was asked for.
            EXPECT_EQ(error.holder(), QStringLiteral("greetingProvider"));
        }
    }
}

TEST(StateHolder, OverridesDerivedValuesAndFamilies) {
    derivedBuilds = familyBuilds = 0;
    state::Scope scope;
    scope.override(greetingProvider, std::make_shared<std::string>("oi"));
    EXPECT_TRUE(scope.isProvided(greetingProvider));
    EXPECT_EQ(scope.read(shoutProvider), "oi!");
    EXPECT_EQ(scope.read(shoutProvider), "oi!");
    EXPECT_EQ(derivedBuilds, 1) << "built once, kept for the scope's life";

    // Held by reference so the address can be compared further down, after "bia" has been added: a
    // new key must not move an existing value.
    const std::string& ana = scope.read(perNameProvider, std::string("ana"));
    EXPECT_EQ(ana, "oi! ana");
    EXPECT_EQ(scope.read(perNameProvider, std::string("bia")), "oi! bia");
    EXPECT_EQ(&scope.read(perNameProvider, std::string("ana")), &ana) << "same key, same value";
    // Three reads over two keys make two builds. This is checked before the second scope below,
    // which runs the builder again.
    EXPECT_EQ(familyBuilds, 2);

    // Scopes are independent: a test's fake never leaks into another scope.
    state::Scope other;
    other.override(greetingProvider, std::make_shared<std::string>("olá"));
    EXPECT_EQ(other.read(perNameProvider, std::string("ana")), "olá! ana");
}

TEST(StateHolder, ValuesGoInReverseOrderOfCreation) {
    std::vector<std::string> order;
    // Writes its name down when destroyed. Copying is deleted, so each object reports once, and
    // the vector it points to must outlive it.
    struct Noisy {
        Noisy(std::vector<std::string>* o, std::string n) : order(o), name(std::move(n)) {}
        Noisy(const Noisy&) = delete;
        ~Noisy() { order->push_back(name); }
        std::vector<std::string>* order;
        std::string name;
    };
    // Static, so the builder below can name it without a capture.
    static const state::Provider<std::shared_ptr<Noisy>> base{QStringLiteral("base")};
    static const state::Provider<std::shared_ptr<Noisy>> built{
        QStringLiteral("built"), [](state::Scope& scope) {
            return std::make_shared<Noisy>(scope.read(base)->order, "built");
        }};
    {
        // The inner block ends the scope, and with it both values, before the order is checked.
        state::Scope scope;
        scope.override(base, std::make_shared<Noisy>(&order, "base"));
        scope.read(built);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"built", "base"}));
}

TEST(StateHolderStream, ListenersUntilCancelled) {
    StreamSource<int> source;
    std::vector<int> first, second;
    Subscription a = source.stream().listen([&](const int& v) { first.push_back(v); });
    {
        // Goes out of scope without a cancel call, which must end it all the same: it hears 1 but
        // not 2.
        Subscription b = source.stream().listen([&](const int& v) { second.push_back(v); });
        source.add(1);
        EXPECT_EQ(source.listenerCount(), 2);
    }
    source.add(2);
    a.cancel();
    // Nobody is listening any more, so 3 appears in neither list.
    source.add(3);
    EXPECT_EQ(first, (std::vector<int>{1, 2}));
    EXPECT_EQ(second, (std::vector<int>{1}));
    EXPECT_EQ(source.listenerCount(), 0);
}

TEST(StateHolderStream, ListenerMayCancelItselfAndOutliveTheSource) {
    auto source = std::make_unique<StreamSource<int>>();
    const Stream<int> stream = source->stream();
    Subscription self;
    int calls = 0;
    // The subscription is declared beforehand because the callback cancels it by reference, in the
    // middle of a delivery. The second value must then find no listener, which leaves the count at
    // 1.
    self = stream.listen([&](const int&) {
        ++calls;
        self.cancel();
    });
    source->add(1);
    source->add(2);
    EXPECT_EQ(calls, 1);
    source.reset();
    // The stream handle is still usable once its source is gone: listening gives an active
    // subscription, and the same holds for a stream that never had a source.
    Subscription late = stream.listen([&](const int&) { ++calls; });
    EXPECT_TRUE(late.active());
    EXPECT_EQ(Stream<int>().listen([](const int&) {}).active(), true);
}

namespace state_holder_test {

// A Qt message handler is a plain function pointer and can't capture, so the lines are gathered
// here.
QStringList logged;
void keep(QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; }

// The unreachable co_return makes this a coroutine, so the exception is stored in the task;
// without it the throw would leave the call itself, before detached is reached.
QCoro::Task<void> failWith(const char* reason) {
    throw std::runtime_error(reason);
    co_return;
}
QCoro::Task<bool> countThatFails() {
    throw std::runtime_error("no count");
    co_return true;
}
QCoro::Task<void> succeed() { co_return; }

}  // namespace state_holder_test

// A task started from a tap and never awaited: its failure is one log line
// naming where it ran, and goes no further.
TEST(Detached, AFailureIsLoggedWithItsContextAndGoesNoFurther) {
    using namespace state_holder_test;
    logged.clear();
    const auto previous = qInstallMessageHandler(keep);
    detached(failWith("disk full"), "kid lesson");
    detached(countThatFails(), "onboarding invitation");
    detached(failWith("gone"));
    detached(succeed(), "quiet");
    // Restored before the check, and no event loop runs in between, so the failures must be logged
    // by the time detached returns.
    qInstallMessageHandler(previous);
    EXPECT_EQ(logged, (QStringList{QStringLiteral("kid lesson: disk full"),
                                   QStringLiteral("onboarding invitation: no count"),
                                   QStringLiteral("task not awaited: gone")}));
}
