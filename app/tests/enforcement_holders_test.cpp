/*
 * Checks how the holders in a state scope load their values from the enforcement adapter and which
 * events make them read again. CountingAdapter counts each read and then lets the real adapter
 * answer, with an opener that always throws, so the values are the folded ones of an absent
 * service. Events come from a source the test feeds itself. After each event the test lets the
 * event loop run and compares the read counts.
 */
#include <gtest/gtest.h>

#include "core/holders/enforcement_holders.h"
#include "enforcement_test_support.h"
#include "wait_until.h"

namespace murvello {
namespace {

using namespace enforcement_test;
using murvello::testing::waitUntil;

// Counts reads and lets the test push events.
class CountingAdapter : public WindowsEnforcementAdapter {
public:
    CountingAdapter() : WindowsEnforcementAdapter(setup()) {}
    // Static because its result is needed for the base class, before the object itself exists.
    static WindowsAdapterSetup setup() {
        WindowsAdapterSetup s;
        // Every attempt to open the pipe throws, which gives the inactive state and the "não está
        // em execução" reason checked below.
        s.opener = [](const QString&) -> std::unique_ptr<platform::PipeHandle> {
            throw platform::PipeTransportException(2, platform::descreveErroDoPipe(2));
        };
        s.timers = std::make_shared<ManualTimerSource>();
        auto processes = std::make_shared<FakeProcessRunner>();
        // This exit code of the sc query makes a request for the service permission fail with
        // service_not_installed.
        processes->results["sc"] = {1060, {}};
        s.processes = processes;
        return s;
    }
    // This is a plain function that passes on the base class's task, so the read is counted at the
    // call, whether or not the task is awaited.
    QCoro::Task<EnforcementState> state() override {
        ++states;
        return WindowsEnforcementAdapter::state();
    }
    QCoro::Task<Capabilities> capabilities() override {
        ++capabilityReads;
        return WindowsEnforcementAdapter::capabilities();
    }
    QCoro::Task<PermissionStatus> permissionStatus() override {
        ++permissionReads;
        return WindowsEnforcementAdapter::permissionStatus();
    }
    // Replaces the pipe's event link with the test's own source. The returned pointer owns the
    // inner subscription, so releasing it stops the delivery. The lambda keeps `this`, so the
    // adapter must outlive the stream.
    Stream<EnforcementEvent> events() override {
        return Stream<EnforcementEvent>([this](Stream<EnforcementEvent>::Listener listener) -> std::shared_ptr<void> {
            ++eventListeners;
            return std::make_shared<Subscription>(source.stream().listen(std::move(listener)));
        });
    }
    int states = 0, capabilityReads = 0, permissionReads = 0, eventListeners = 0;
    StreamSource<EnforcementEvent> source;
};

// The adapter is declared before the scope and so destroyed after it, which keeps it alive while
// holders still listen.
class EnforcementHoldersTest : public ::testing::Test {
protected:
    void SetUp() override { scope.override(enforcementAdapterProvider, std::shared_ptr<EnforcementAdapter>(adapter)); }
    // Runs the event loop briefly, so that reads started by an event are done before the counts
    // are compared.
    void settle() { QTest::qWait(1); }

    std::shared_ptr<CountingAdapter> adapter = std::make_shared<CountingAdapter>();
    state::Scope scope;
};

// The adapter has no default: a scope without an override throws when it is read. The push channel
// does have one, a NoopPushChannel that reports push as unavailable.
TEST_F(EnforcementHoldersTest, TheAdapterHolderNeedsTheComposition) {
    state::Scope empty;
    try {
        empty.read(enforcementAdapterProvider);
        FAIL();
    } catch (const NotProvidedError& e) {
        EXPECT_STREQ(e.what(), "fornecido em main");
    }
    EXPECT_FALSE(scope.read(pushAvailableProvider));
    EXPECT_TRUE(std::dynamic_pointer_cast<NoopPushChannel>(scope.read(pushChannelProvider)));
}

TEST_F(EnforcementHoldersTest, HoldersLoadFoldedValuesAndListenToEvents) {
    auto state = scope.read(enforcementStateProvider);
    // The three holders share one subscription to the adapter, so the count stays at 1 when the
    // other two are read.
    EXPECT_EQ(adapter->eventListeners, 1);  // watching the state starts the event link
    auto caps = scope.read(capabilitiesProvider);
    auto permissions = scope.read(permissionStatusProvider);
    EXPECT_EQ(adapter->eventListeners, 1);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading() && !caps->isLoading() && !permissions->isLoading(); }));
    EXPECT_EQ(state->value()->status, EnforcementStatus::inactive);
    EXPECT_EQ(state->reasons(), QStringList{"O serviço de proteção do Murvello não está em execução."});
    EXPECT_EQ(caps->value()->tier, EnforcementTier::unavailable);
    EXPECT_FALSE(permissions->windowsServiceGranted());

    // The counts are in the order state, capabilities, permissions. Tampering re-reads the state,
    // a health change also the capabilities, and a revoked permission all three: (1,1,1), (2,1,1),
    // (3,2,1), (4,3,2).
    const auto counts = [&] { return std::tuple{adapter->states, adapter->capabilityReads, adapter->permissionReads}; };
    EXPECT_EQ(counts(), std::tuple(1, 1, 1));
    const QDateTime at = QDateTime::currentDateTimeUtc();
    adapter->source.add(TamperEvent{at, "dns_changed", Json::object()});
    settle();
    EXPECT_EQ(counts(), std::tuple(2, 1, 1));
    adapter->source.add(ServiceHealthEvent{at, false});
    settle();
    EXPECT_EQ(counts(), std::tuple(3, 2, 1));
    adapter->source.add(PermissionRevokedEvent{at, EnforcementPermission::windowsService});
    settle();
    EXPECT_EQ(counts(), std::tuple(4, 3, 2));
    // Neither a block hit nor a ready unlock changes what the holders show, so no read follows,
    // but the events holder still keeps the latest one.
    adapter->source.add(BlockHitEvent{at, "x", std::nullopt, std::nullopt});
    adapter->source.add(UnlockReadyEvent{at, "t"});
    settle();
    EXPECT_EQ(counts(), std::tuple(4, 3, 2));
    EXPECT_TRUE(std::holds_alternative<UnlockReadyEvent>(*scope.read(enforcementEventsProvider)->latest()));

    // Back in the foreground: capabilities and permissions, not the state.
    scope.read(appLifecycleProvider)->simulateResume();
    settle();
    EXPECT_EQ(counts(), std::tuple(4, 4, 3));
}

// A failed request passes its error to the caller and leaves the holder alone: no new read and no
// change signal. A request that completes is followed by one fresh read.
TEST_F(EnforcementHoldersTest, ARefusedPermissionRequestLeavesTheStatusAsItWas) {
    auto permissions = scope.read(permissionStatusProvider);
    ASSERT_TRUE(waitUntil([&] { return !permissions->isLoading(); }));
    int changes = 0;
    QObject::connect(permissions.get(), &AsyncHolderBase::changed, [&] { ++changes; });
    EXPECT_EQ(codeOf(failureOf(permissions->request(EnforcementPermission::windowsService))), "service_not_installed");
    EXPECT_EQ(adapter->permissionReads, 1);
    EXPECT_EQ(changes, 0);
    wait(permissions->request(EnforcementPermission::overlay));
    EXPECT_EQ(adapter->permissionReads, 2);
}

TEST_F(EnforcementHoldersTest, ARefreshFailureBecomesTheHolderError) {
    class Failing : public CountingAdapter {
    public:
        QCoro::Task<std::optional<UsageConsent>> usageConsent() override {
            throw EnforcementException("internal", "falhou");
            // Never reached, but it makes this function a coroutine. Without it the exception
            // would leave the call itself; with it the exception is kept in the task and appears
            // when the holder awaits it.
            co_return std::nullopt;
        }
    };
    auto failing = std::make_shared<Failing>();
    state::Scope own;
    own.override(enforcementAdapterProvider, std::shared_ptr<EnforcementAdapter>(failing));
    auto consent = own.read(usageConsentProvider);
    ASSERT_TRUE(waitUntil([&] { return !consent->isLoading(); }));
    EXPECT_TRUE(consent->hasError());
    EXPECT_EQ(consent->errorText(), QStringLiteral("falhou"));
}

}  // namespace
}  // namespace murvello
