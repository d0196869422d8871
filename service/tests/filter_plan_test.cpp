/*
 * These tests feed hand-made PlanInputs to build_filter_specs and check the ordered list of filter
 * specs and the plan flags that come back. The order is part of what is checked: QUIC blocks come
 * first when enabled, then 76 DoH blocks, then 16 DNS pin filters, so the tests reach specs by
 * index. A separate test covers plan_inputs, which turns a rule document, a list of blocked ids
 * and a configuration into those inputs. The fixture supplies a temporary directory and a service
 * executable file that exists on disk.
 */
#include <gtest/gtest.h>

#include "host/filter_plan.h"
#include "wfp_test_support.h"

using namespace murvello_service::wfp;
using murvello_test::TempDir;

namespace {

struct PlanFixture : ::testing::Test {
    murvello_test::PlatformRoot root;
    TempDir files;
    std::filesystem::path service_exe;

    void SetUp() override {
        // The file has to exist, whatever its content: with a path to a missing file the planner
        // leaves out the whole DNS pin, as the last fixture test shows.
        service_exe = files / "murvello-service";
        murvello_test::write_file(service_exe, "x");
    }

    // Baseline in which the DoH and DNS pin filters are planned; each test then changes the one
    // input it is about. QUIC stays off so that the first DoH filter sits at index 0.
    PlanInputs names_document() {
        PlanInputs in;
        in.has_document = true;
        in.names_blocked = true;
        in.block_quic = false;
        in.dns_proxy_running = true;
        in.service_executable = service_exe;
        return in;
    }

    static std::vector<std::string> names(const PlannedFilters& p) {
        std::vector<std::string> out;
        for (const auto& s : p.specs) out.push_back(s.name);
        return out;
    }
};

}  // namespace

TEST_F(PlanFixture, NoDocumentPlansNothing) {
    PlanInputs in = names_document();
    // The missing document overrides the other inputs, which still say that names are blocked and
    // the proxy is running.
    in.has_document = false;
    const auto p = build_filter_specs(in);
    EXPECT_TRUE(p.specs.empty());
    EXPECT_FALSE(p.plan.dns);
    EXPECT_FALSE(p.plan.service_executable);
}

TEST_F(PlanFixture, NamesWithProxyGiveResolverAndPinFilters) {
    const auto p = build_filter_specs(names_document());
    // ASSERT rather than EXPECT, because the lines below index up to 91 and a shorter list would
    // be read out of bounds.
    ASSERT_EQ(p.specs.size(), 76u + 16u);
    EXPECT_FALSE(p.plan.quic);
    EXPECT_TRUE(p.plan.doh);
    EXPECT_TRUE(p.plan.dns_pinned);

    const auto& first = p.specs[0];
    EXPECT_EQ(first.name, "Murvello bloqueio de DoH 1.1.1.1 (6)");
    EXPECT_EQ(first.description, "Bloqueia DNS-over-HTTPS para resolver conhecido");
    EXPECT_EQ(first.family, Family::IPv4);
    EXPECT_EQ(first.action, FilterAction::block);
    EXPECT_EQ(first.weight, 8);
    EXPECT_EQ(first.conditions,
              (std::vector<ConditionSpec>{RemoteV4{0x01010101}, Protocol{6}, RemotePort{443}}));
    EXPECT_EQ(p.specs[1].name, "Murvello bloqueio de DoH 1.1.1.1 (17)");
    // Each address yields two filters, protocol 6 (TCP) then 17 (UDP). Indexes 0 to 51 are
    // therefore 26 IPv4 addresses and 52 to 75 are 12 IPv6 ones: 52 + 24 = 76.
    EXPECT_EQ(p.specs[51].name, "Murvello bloqueio de DoH 45.11.45.11 (17)");
    EXPECT_EQ(p.specs[52].name, "Murvello bloqueio de DoH 2606:4700:4700::1111 (6)");
    EXPECT_EQ(p.specs[52].family, Family::IPv6);
    EXPECT_EQ(p.specs[75].name, "Murvello bloqueio de DoH 2620:119:53::53 (17)");

    const auto all = names(p);
    // The pin is four groups of four: service permits at 76 to 79, loopback permits at 80 to 83,
    // IPv4 blocks at 84 to 87 and IPv6 blocks at 88 to 91. Within the permits the family changes
    // after both protocols; within the blocks the port does.
    const std::vector<std::string> pin(all.begin() + 76, all.end());
    EXPECT_EQ(pin, (std::vector<std::string>{
                       "Murvello permite DNS do serviço (v4/17)", "Murvello permite DNS do serviço (v4/6)",
                       "Murvello permite DNS do serviço (v6/17)", "Murvello permite DNS do serviço (v6/6)",
                       "Murvello permite DNS local (v4/17)",      "Murvello permite DNS local (v4/6)",
                       "Murvello permite DNS local (v6/17)",      "Murvello permite DNS local (v6/6)",
                       "Murvello bloqueia DNS externo 53/17 (v4)", "Murvello bloqueia DNS externo 53/6 (v4)",
                       "Murvello bloqueia DNS externo 853/17 (v4)", "Murvello bloqueia DNS externo 853/6 (v4)",
                       "Murvello bloqueia DNS externo 53/17 (v6)", "Murvello bloqueia DNS externo 53/6 (v6)",
                       "Murvello bloqueia DNS externo 853/17 (v6)", "Murvello bloqueia DNS externo 853/6 (v6)"}));
    const auto& service_permit = p.specs[76];
    EXPECT_EQ(service_permit.action, FilterAction::permit);
    EXPECT_EQ(service_permit.weight, 12);
    ASSERT_EQ(service_permit.conditions.size(), 3u);
    // Only the kind of this condition is checked, not the identifier it holds. It is what limits
    // the permit to the service's own program.
    EXPECT_TRUE(std::holds_alternative<AppId>(service_permit.conditions[0]));
    EXPECT_EQ(service_permit.conditions[1], ConditionSpec{Protocol{17}});
    EXPECT_EQ(service_permit.conditions[2], ConditionSpec{RemotePort{53}});
    RemoteV6 loopback;
    // ::1 in network byte order has its single set bit in the last byte, index 15. Spec 82 is the
    // third loopback permit, v6/17.
    loopback.address[15] = 1;
    EXPECT_EQ(p.specs[82].conditions[0], ConditionSpec{loopback});
    EXPECT_EQ(p.specs[82].description, "Permite consultas ao proxy DNS em 127.0.0.1:53");
    // The block matches on protocol and port alone, so it covers every program, the service
    // included. That is why the permits have to accompany it.
    EXPECT_EQ(p.specs[90].conditions, (std::vector<ConditionSpec>{Protocol{17}, RemotePort{853}}));
    EXPECT_EQ(p.specs[90].family, Family::IPv6);
}

TEST_F(PlanFixture, QuicFollowsTheSettingAndProxyGatesAllNameFilters) {
    auto in = names_document();
    in.block_quic = true;
    auto p = build_filter_specs(in);
    // The two QUIC filters go in front and shift the rest by two, so the first DoH filter is now
    // at index 2.
    ASSERT_EQ(p.specs.size(), 2u + 76u + 16u);
    EXPECT_EQ(p.specs[0].name, "Murvello bloqueio de QUIC (v4)");
    EXPECT_EQ(p.specs[1].name, "Murvello bloqueio de QUIC (v6)");
    EXPECT_EQ(p.specs[1].conditions, (std::vector<ConditionSpec>{Protocol{17}, RemotePort{443}}));

    // block_quic is still true here, yet the QUIC filters disappear too: without the running proxy
    // no name filter of either kind is planned.
    in.dns_proxy_running = false;
    p = build_filter_specs(in);
    EXPECT_TRUE(p.specs.empty());
    EXPECT_FALSE(p.plan.quic || p.plan.doh || p.plan.dns);
}

TEST_F(PlanFixture, ApplicationsFoundAtTwoPathsGiveFourFilters) {
    const auto a = files / "Program Files" / "App" / "app.exe";
    // The different case shows that ids are matched to file names without regard to case, and the
    // nested directories that the search goes below the given path.
    const auto b = files / "Other" / "App.EXE";
    murvello_test::write_file(a, "1");
    murvello_test::write_file(b, "2");
    PlanInputs in;
    in.has_document = true;
    in.dns_proxy_running = true;  // no names blocked: still application filters only
    in.blocked_ids = {"app.exe", "ghost.exe"};
    in.app_search_paths = {files.path()};
    in.service_executable = service_exe;
    const auto p = build_filter_specs(in);
    // Two files found, each blocked for IPv4 and IPv6, make four. The id without a file adds no
    // filter and is reported in unresolved_ids.
    ASSERT_EQ(p.specs.size(), 4u);
    EXPECT_EQ(p.plan.unresolved_ids, std::vector<std::string>{"ghost.exe"});
    EXPECT_EQ(p.plan.resolved_paths.size(), 2u);
    const auto& v4 = p.specs[0];
    // The path is taken from the plan because the test does not rely on which of the two files the
    // search meets first. The filter name uses the file name as found on disk.
    const auto first_path = p.plan.resolved_paths[0];
    EXPECT_EQ(v4.name, "Murvello bloqueio de app " + first_path.filename().string() + " (v4)");
    EXPECT_EQ(v4.description, "Bloqueia conexões de saída de " + first_path.string());
    EXPECT_EQ(p.specs[1].name, "Murvello bloqueio de app " + first_path.filename().string() + " (v6)");
    EXPECT_EQ(p.specs[1].family, Family::IPv6);
    EXPECT_FALSE(p.plan.dns);
}

TEST_F(PlanFixture, PinIsLeftOutWholeWithoutTheServiceIdentifier) {
    auto in = names_document();
    // No path at all and a path to a missing file must end the same way: the 76 DoH blocks stay
    // and all 16 pin filters go. Port 53 blocks without the service permit would also stop the
    // service's own queries on that port.
    in.service_executable.reset();
    auto p = build_filter_specs(in);
    EXPECT_EQ(p.specs.size(), 76u);
    EXPECT_TRUE(p.plan.dns);
    EXPECT_FALSE(p.plan.dns_pinned);

    in.service_executable = files / "missing-service";
    p = build_filter_specs(in);
    EXPECT_EQ(p.specs.size(), 76u);
    EXPECT_FALSE(p.plan.dns_pinned);
}

namespace {

murvello_service::rules::Rule rule_for(murvello_service::rules::Target target,
                                       murvello_service::rules::RuleAction action) {
    murvello_service::rules::Rule r;
    r.id = "r";
    r.action = action;
    r.target = std::move(target);
    return r;
}

}  // namespace

// Here the inputs are derived rather than written by hand. The same document is changed step by
// step, so each later check still includes the Windows app rule added first.
TEST(PlanInputsFromDocument, NameTargetsWhateverTheirActionTurnOnNameFilters) {
    using namespace murvello_service;
    const auto cfg = config::ServiceConfig::defaults("/nonexistent");
    rules::RuleSetDocument doc;
    doc.rules.push_back(rule_for({rules::Target::App{rules::RulePlatform::Windows, "game.exe", {}}},
                                 rules::RuleAction::Block));
    auto in = plan_inputs(&doc, {"game.exe"}, cfg, true);
    EXPECT_TRUE(in.has_document);
    // A rule that targets an application gives only application filters, so it does not count as
    // blocking names.
    EXPECT_FALSE(in.names_blocked);
    EXPECT_FALSE(in.default_block_with_windows_apps);
    EXPECT_TRUE(in.service_executable);

    doc.quotas.push_back({"q", {rules::Target::Category{rules::BlocklistCategory::Games}}, 30, 1});
    // A quota on a category is enough to turn on name filters, even with no blocked ids passed in.
    EXPECT_TRUE(plan_inputs(&doc, {}, cfg, true).names_blocked);

    // With the quota gone, the blocking default is the only thing left that can set names_blocked.
    doc.quotas.clear();
    doc.defaults.action = rules::RuleAction::Block;
    in = plan_inputs(&doc, {}, cfg, true);
    EXPECT_TRUE(in.names_blocked);
    // The first call had the same Windows app rule but an untouched default and gave false; the
    // flag turns true once the default is Block.
    EXPECT_TRUE(in.default_block_with_windows_apps);

    EXPECT_FALSE(plan_inputs(nullptr, {"x.exe"}, cfg, true).has_document);
}
