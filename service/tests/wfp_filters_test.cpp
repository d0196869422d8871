/*
 * Applies, replaces and removes filter sets through the platform layer and reads the simulated
 * store back to see what was left. The tests cover the exact contents of a full set, replacement
 * without duplicates, and the rule that a failed apply leaves the previous set standing. Failures
 * are injected by naming a platform call, which occurrence of it fails, and the code it returns.
 * They must surface as WfpError with that call and code. The provider and sublayer are registered
 * once and stay behind when the filters go.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/wfp.h"
#include "ipc/protocol.h"
#include "log_capture.h"
#include "wfp_test_support.h"

using namespace murvello_service::wfp;
namespace pw = murvello_service::platform::wfp;
using murvello_test::TempDir;

namespace {

struct WfpFixture : ::testing::Test {
    // Gives the test its own simulated platform and clears injected failures before and after, so
    // neither filters nor failures carry over to the next test.
    murvello_test::PlatformRoot root;
    TempDir files;

    // The inputs for the largest set used here: 94 filters, two of them for QUIC. The service
    // executable is really created, because an application id cannot be taken from a missing file.
    // No application is blocked.
    PlanInputs names_document() {
        PlanInputs in;
        in.has_document = true;
        in.names_blocked = true;
        in.block_quic = true;
        in.dns_proxy_running = true;
        in.service_executable = files / "murvello-service";
        murvello_test::write_file(*in.service_executable, "x");
        return in;
    }

    // Names in store order, so that comparing two results also compares the order of the filters.
    static std::vector<std::string> filter_names() {
        std::vector<std::string> out;
        for (const auto& f : pw::testing::read_store().filters) out.push_back(f.name);
        return out;
    }
};

}  // namespace

TEST_F(WfpFixture, ApplyInstallsProviderSublayerAndTheWholeSet) {
    const auto record = apply_filters(names_document());
    EXPECT_TRUE(record.installed);
    EXPECT_EQ(record.filter_count, 94u);
    EXPECT_TRUE(record.quic_blocked && record.doh_blocked && record.dns_pinned);
    EXPECT_FALSE(record.last_error);
    EXPECT_TRUE(record.last_applied_at);

    const auto store = pw::testing::read_store();
    ASSERT_EQ(store.providers.size(), 1u);
    EXPECT_EQ(store.providers[0].key, "{7B1E5A10-3C4D-4F21-9A6E-51D0C7B8E001}");
    EXPECT_EQ(store.providers[0].name, "Murvello");
    EXPECT_EQ(store.providers[0].description, "Provider de filtros do Murvello");
    EXPECT_TRUE(store.providers[0].persistent);
    EXPECT_EQ(store.providers[0].service_name, "Murvello");
    ASSERT_EQ(store.sublayers.size(), 1u);
    EXPECT_EQ(store.sublayers[0].description, "Sublayer de enforcement do Murvello");
    // There is a single sublayer, so the weights checked below rank the filters against each other
    // inside it.
    EXPECT_EQ(store.sublayers[0].weight, 0x7F00);
    ASSERT_EQ(store.filters.size(), 94u);

    // The checks go by position, so adding a filter or changing the plan's order moves these
    // indexes. The two QUIC filters come first, one for each IP version.
    const auto& quic6 = store.filters[1];
    EXPECT_EQ(quic6.name, "Murvello bloqueio de QUIC (v6)");
    EXPECT_EQ(quic6.layer, pw::Layer::AleAuthConnectV6);
    EXPECT_EQ(quic6.sublayer_key, "{7B1E5A10-3C4D-4F21-9A6E-51D0C7B8E002}");
    EXPECT_EQ(quic6.weight, 8);
    EXPECT_EQ(quic6.action, pw::Action::Block);
    EXPECT_TRUE(quic6.persistent);
    ASSERT_EQ(quic6.conditions.size(), 2u);
    EXPECT_EQ(quic6.conditions[0].field, pw::Field::IpProtocol);
    EXPECT_EQ(quic6.conditions[0].type, pw::ValueType::Uint8);
    // Protocol 17 is UDP; together with port 443 this blocks QUIC while TCP to the same port is
    // not matched by this filter.
    EXPECT_EQ(quic6.conditions[0].number, 17u);
    EXPECT_EQ(quic6.conditions[1].type, pw::ValueType::Uint16);
    EXPECT_EQ(quic6.conditions[1].number, 443u);

    const auto& doh = store.filters[2];
    EXPECT_EQ(doh.conditions[0].field, pw::Field::IpRemoteAddress);
    EXPECT_EQ(doh.conditions[0].type, pw::ValueType::Uint32);
    EXPECT_EQ(doh.conditions[0].number, 0x01010101u);
    // Index 54: past the 2 QUIC filters and the 52 entries that start with the IPv4 address above.
    const auto& doh6 = store.filters[2 + 52];
    EXPECT_EQ(doh6.conditions[0].type, pw::ValueType::ByteArray16);
    EXPECT_EQ(doh6.conditions[0].bytes.size(), 16u);
    EXPECT_EQ(doh6.conditions[0].bytes[0], 0x26);

    const auto& service_permit = store.filters[78];
    EXPECT_EQ(service_permit.action, pw::Action::Permit);
    // Within a sublayer the higher weight is evaluated first, so this permit at 12 wins over a
    // block at 8 and the service keeps its own access.
    EXPECT_EQ(service_permit.weight, 12);
    EXPECT_EQ(service_permit.conditions[0].field, pw::Field::AleAppId);
    EXPECT_EQ(service_permit.conditions[0].type, pw::ValueType::ByteBlob);
}

TEST_F(WfpFixture, SecondApplyKeepsOneCopyAndNoDocumentEmptiesTheSet) {
    apply_filters(names_document());
    apply_filters(names_document());
    const auto names = filter_names();
    EXPECT_EQ(names.size(), 94u);
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // The count alone would miss one filter lost and another doubled. After sorting, equal names
    // stand side by side, so finding no equal neighbours proves that each name occurs once.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());

    // Default inputs carry no document. That is a valid apply which removes the filters, not an
    // error, and it leaves the provider and sublayer registered.
    const auto record = apply_filters(PlanInputs{});
    EXPECT_FALSE(record.installed);
    EXPECT_EQ(record.filter_count, 0u);
    const auto store = pw::testing::read_store();
    EXPECT_TRUE(store.filters.empty());
    EXPECT_EQ(store.providers.size(), 1u);
    EXPECT_EQ(store.sublayers.size(), 1u);
}

TEST_F(WfpFixture, FailedAddInTheMiddleLeavesThePreviousSet) {
    auto in = names_document();
    in.block_quic = false;
    apply_filters(in);
    const auto before = filter_names();
    // The full 94 without the two QUIC filters. Starting from a different set makes a
    // half-finished replacement visible in the names.
    ASSERT_EQ(before.size(), 92u);

    // The fifth add fails, when the old filters have been replaced in part. The transaction must
    // be rolled back, or the machine would be left with a partial set.
    pw::testing::fail_call("FwpmFilterAdd0", 5, pw::kFwpAlreadyExists);
    in.block_quic = true;
    try {
        apply_filters(in);
        FAIL() << "the apply should fail";
    } catch (const WfpError& e) {
        EXPECT_EQ(e.operacao(), "FwpmFilterAdd0");
        EXPECT_EQ(e.codigo(), 0x80320009u);
        // Searching backwards from position 0 tests for a prefix. The text after the bracket is
        // left open here.
        EXPECT_EQ(std::string(e.what()).rfind("FwpmFilterAdd0 falhou com código 0x80320009 (", 0), 0u);
    }
    EXPECT_EQ(filter_names(), before);

    // Fails at the very last step, with the whole replacement prepared: until the commit succeeds,
    // the earlier set has to remain in force.
    pw::testing::fail_call("FwpmTransactionCommit0", 1, 0x80320017);
    EXPECT_THROW(apply_filters(in), WfpError);
    EXPECT_EQ(filter_names(), before);
}

TEST_F(WfpFixture, ProviderAlreadyPresentIsNotAnError) {
    apply_filters(names_document());  // an earlier run registered both
    // An "already exists" answer for the provider is expected on every run after the first and
    // must not stop the apply.
    pw::testing::fail_call("FwpmProviderAdd0", 1, pw::kErrorAlreadyExists);
    EXPECT_NO_THROW(apply_filters(names_document()));
    EXPECT_EQ(pw::testing::read_store().providers.size(), 1u);
    // Any tolerance is for that one answer: a different code, here access denied on the sublayer,
    // still ends the apply with an error.
    pw::testing::fail_call("FwpmSubLayerAdd0", 1, 0x80070005);
    try {
        apply_filters(names_document());
        FAIL();
    } catch (const WfpError& e) {
        EXPECT_EQ(e.operacao(), "FwpmSubLayerAdd0");
        EXPECT_EQ(std::string(e.what()), "FwpmSubLayerAdd0 falhou com código 0x80070005 (Acesso negado.)");
    }
    // The set from the successful apply is still complete after the refused one.
    EXPECT_EQ(filter_names().size(), 94u);
}

TEST_F(WfpFixture, EnumerationPagesPastSixtyFour) {
    // 64 applications found on disk give 64 filters in each layer: a page of
    // exactly 64 must be followed by another request.
    PlanInputs in;
    in.has_document = true;
    in.app_search_paths = {files.path()};
    // Names are not blocked here, so the set consists of application filters alone: 64 files in 2
    // layers make 128.
    for (int i = 0; i < 64; ++i) {
        const auto id = "app" + std::to_string(i) + ".exe";
        in.blocked_ids.insert(id);
        murvello_test::write_file(files / "apps" / id, "x");
    }
    apply_filters(in);
    auto engine = open_engine();
    const auto ids = enumerate_provider_filters(*engine);
    ASSERT_EQ(ids.size(), 128u);
    const auto store = pw::testing::read_store();
    EXPECT_EQ(ids.front(), store.filters.front().id);  // the IPv4 layer comes first
    // Returns the number of filters deleted, and the enumeration after it confirms that none of
    // this provider's filters remain.
    EXPECT_EQ(delete_provider_filters(*engine), 128u);
    EXPECT_TRUE(enumerate_provider_filters(*engine).empty());
}

TEST_F(WfpFixture, RemoveKeepsProviderAndSublayer) {
    apply_filters(names_document());
    const auto record = remove_filters();
    EXPECT_FALSE(record.installed);
    EXPECT_EQ(record.filter_count, 0u);
    // Removal is not an apply, so the returned record carries no time of application.
    EXPECT_FALSE(record.last_applied_at);
    const auto store = pw::testing::read_store();
    EXPECT_TRUE(store.filters.empty());
    EXPECT_EQ(store.providers.size(), 1u);
    EXPECT_EQ(store.sublayers.size(), 1u);

    // Removal has to list the filters first. If listing fails the caller gets the error, not a
    // record that says the filters are gone.
    pw::testing::fail_call("FwpmFilterCreateEnumHandle0", 1, 0x80320006);
    EXPECT_THROW(remove_filters(), WfpError);
}

TEST_F(WfpFixture, AppIdOfMissingFileFails) {
    try {
        app_id_from_path(files / "nope.exe");
        FAIL();
    } catch (const WfpError& e) {
        EXPECT_EQ(e.operacao(), "FwpmGetAppIdFromFileName0");
        // Code 2 is the Windows "file not found" error, passed on unchanged.
        EXPECT_EQ(e.codigo(), 2u);
    }
}

// A system without the Filtering Platform (wine answers 1764 to the engine
// open): the failure is reported to the caller every time, logged as a
// warning once, and the hello reply gains the limitation.
TEST_F(WfpFixture, EngineNotSupportedIsReportedEveryTimeAndLoggedOnce) {
    // The flag belongs to the process, not to the fixture, so it is reset here and again at the
    // end to keep it from reaching other tests.
    murvello_service::wfp::testing::reset_platform_unavailable();
    murvello_test::LogCapture logs;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // An injected failure is used up by one call, so it is set again for the second attempt.
        pw::testing::fail_call("FwpmEngineOpen0", 1, 1764);
        try {
            apply_filters(names_document());
            ADD_FAILURE() << "the apply went through";
        } catch (const WfpError& e) {
            EXPECT_EQ(e.operacao(), "FwpmEngineOpen0");
            EXPECT_EQ(e.codigo(), 1764u);
        }
    }
    EXPECT_TRUE(platform_unavailable());
    const std::string text = logs.text();
    const std::string warning = "WARN Filtering Platform indisponível neste sistema";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // The first and last occurrence are the same, so the warning was logged once for two failures.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;

    const auto hello = murvello_service::ipc::protocol::hello_reply_payload(1, false, kUnavailableLimitation);
    // The reply has two limitations of its own for these arguments; the one passed in is appended
    // as the third.
    ASSERT_EQ(hello["limitations"].size(), 3u);
    EXPECT_EQ(hello["limitations"][2], kUnavailableLimitation);
    murvello_service::wfp::testing::reset_platform_unavailable();
}
