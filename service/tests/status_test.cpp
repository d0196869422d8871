// The status document: its keys, their order on the wire and the values that
// depend on the applied document, the lists and the lock-out.

#include "test_paths.h"
#include "ipc/unlock.h"
#include "rules/categories.h"
#include "rules/store.h"
#include "state_fixture.h"
#include "host/status.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace murvello_service;
using murvello_test::FakeClock;
using murvello_test::TempDir;
using nlohmann::json;

std::string fixture_text(const std::string& name) {
    return murvello_test::read_file(std::filesystem::path(murvello_test::serviceTestDir) / "fixtures" / "ruleset" / name);
}

// Swaps the friction member of the minimal document for the given text. The match includes the
// trailing comma, so an empty argument leaves the member out and any other has to end in a comma.
// The fixture must spell the member exactly like this; otherwise find fails and replace throws
// std::out_of_range.
std::string with_friction(const std::string& friction) {
    std::string doc = fixture_text("personal-minimal.stored.json");
    const std::string from = "\"friction\":{\"type\":\"none\"},";
    doc.replace(doc.find(from), from.size(), friction);
    return doc;
}

// A state backed by stores in its own temporary folder. Member initialisers run before the
// constructor body, so the folder and the clock are ready when the stores open.
struct StatusFixture {
    explicit StatusFixture(config::ServiceConfig config = config::ServiceConfig::defaults({})) {
        // Must come before make_state, which replaces a config without a data folder by the
        // defaults. The DNS settings a test passes in would be lost with it.
        config.data_dir = dir.path();
        rules = rules::store::RuleStore::open(dir.path());
        categories = rules::categories::CategoryStore::load(dir.path());
        pins = std::make_shared<ipc::unlock::PinStore>(dir / "pin.json");
        // The lambda keeps its own share of the clock, so lock-outs run on the hand-moved
        // monotonic time.
        unlock = std::make_shared<ipc::unlock::UnlockManager>(dir / "pin-attempts.json", ipc::unlock::data_file_writer(),
                                                              [c = clock] { return c->monotonic_now(); });
        state = murvello_test::make_state(
            clock, state::ServiceStateInit{config, rules, categories, pins, unlock, {}, nullptr});
        state::refresh_enforcement_snapshot(*state);
    }
    // Puts the text through the rule store, refreshes the snapshot and returns the status as it
    // then stands. It uses EXPECT because GoogleTest's fatal ASSERT macros work only in functions
    // that return void.
    json apply(const std::string& text) {
        EXPECT_TRUE(rules->apply(text));
        state::refresh_enforcement_snapshot(*state);
        return state::get_state_json(*state);
    }

    // Declared first, so it is destroyed last, after the fixture has let go of the stores that use
    // the folder.
    TempDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<rules::store::RuleStore> rules;
    std::shared_ptr<rules::categories::CategoryStore> categories;
    std::shared_ptr<ipc::unlock::PinStore> pins;
    std::shared_ptr<ipc::unlock::UnlockManager> unlock;
    std::shared_ptr<state::ServiceState> state;
};

// Lists the names in the object's own iteration order. The default nlohmann json type keeps
// members sorted by key, which is why the expected lists are in ascending order.
std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

TEST(StatusDocument, KeysInAscendingOrderWithNothingApplied) {
    StatusFixture f;
    f.clock->advance(std::chrono::milliseconds(2500));
    const json doc = state::get_state_json(*f.state);

    EXPECT_EQ(keys(doc), (std::vector<std::string>{"blocklists", "category_sizes", "cloud_configured", "counters",
                                                  "dns_proxy", "enforcing", "pin_set", "protocol_version",
                                                  "rejected_blocklists", "ruleset", "service_version", "started_at",
                                                  "unlock", "uptime_seconds", "wfp"}));
    const std::string text = doc.dump(2);
    // Checks the printed text as well as the object. With a start position of 0, rfind can match
    // only at the first byte, so a result of 0 means the text begins this way.
    EXPECT_EQ(text.rfind("{\n  \"blocklists\": [],\n  \"category_sizes\": {},\n  \"cloud_configured\": false,\n"
                         "  \"counters\": {",
                         0),
              0u)
        << text;

    // The service version is written out here, so raising it means changing this line too.
    EXPECT_EQ(doc["service_version"], "0.2.1");
    EXPECT_EQ(doc["protocol_version"], 1);
    EXPECT_EQ(doc["enforcing"], false);
    EXPECT_TRUE(doc["ruleset"].is_null());
    EXPECT_EQ(doc["pin_set"], false);
    // The clock moved 2500 ms: uptime is given in whole seconds, rounded down.
    EXPECT_EQ(doc["uptime_seconds"], 2);
    // The state took its start instant before the clock was advanced, so the 2.5 s do not show
    // here.
    EXPECT_EQ(doc["started_at"], "2026-03-01T00:00:00Z");
    EXPECT_EQ(doc["dns_proxy"], (json{{"block_response", "nxdomain"},
                                      {"listen", "127.0.0.1:53"},
                                      {"running", false},
                                      {"upstream_primary", "1.1.1.3:53"},
                                      {"upstream_secondary", "1.0.0.3:53"}}));
    EXPECT_EQ(keys(doc["wfp"]),
              (std::vector<std::string>{"blocked_apps", "blocked_names", "dns_pinned", "doh_blocked", "filter_count",
                                        "installed", "last_applied_at", "last_error", "quic_blocked",
                                        "unresolved_apps"}));
    // Fields without a value are present as null rather than left out, which keeps the set of keys
    // the same.
    EXPECT_TRUE(doc["wfp"]["last_error"].is_null());
    EXPECT_TRUE(doc["wfp"]["last_applied_at"].is_null());
    EXPECT_EQ(keys(doc["counters"]),
              (std::vector<std::string>{"dns_allowed", "dns_blocked", "dns_malformed", "dns_queries",
                                        "dns_shed", "dns_upstream_errors", "pipe_rejected_peers", "pipe_requests",
                                        "tamper_events", "wfp_reinstalls"}));
    // With no lock running the seconds are null, not 0.
    EXPECT_EQ(doc["unlock"], (json{{"failed_attempts", 0}, {"locked_for_seconds", nullptr}, {"pending", json::array()}}));
    EXPECT_EQ(doc["cloud_configured"], false);
}

TEST(StatusDocument, RulesetSummaryAndFriction) {
    struct Case {
        std::string document;
        json friction;
    };
    // The first case leaves friction out and must give the same summary as an explicit none. The
    // seconds key is there in each case and holds null where there is no delay.
    const std::vector<Case> cases = {
        {with_friction(""), json{{"seconds", nullptr}, {"type", "none"}}},
        {with_friction("\"friction\":{\"type\":\"delay\",\"seconds\":30},"), json{{"seconds", 30}, {"type", "delay"}}},
        {with_friction("\"friction\":{\"type\":\"none\"},"), json{{"seconds", nullptr}, {"type", "none"}}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case: its store starts empty, so no result depends on a document
        // applied earlier.
        StatusFixture f;
        const json doc = f.apply(c.document);
        EXPECT_EQ(doc["enforcing"], true);
        EXPECT_EQ(doc["ruleset"], (json{{"default_action", "allow"},
                                        {"friction", c.friction},
                                        {"mode", "personal"},
                                        {"rules_count", 0},
                                        {"ruleset_id", "6f1c2a9e-3b7d-4c21-9a55-0d8e4f7b1a23"},
                                        {"updated_at", "2026-03-01T12:00:00Z"},
                                        {"version", 1}}))
            << c.document;
    }

    // A parental set asks for the PIN whatever its friction says.
    StatusFixture f;
    std::string parental = fixture_text("parental-with-pin.stored.json");
    const std::string from = "\"friction\":{\"type\":\"pin\"}";
    parental.replace(parental.find(from), from.size(), "\"friction\":{\"type\":\"delay\",\"seconds\":30}");
    const json doc = f.apply(parental);
    EXPECT_EQ(doc["ruleset"]["mode"], "parental");
    // The 30 seconds written into the document vanish along with the delay type.
    EXPECT_EQ(doc["ruleset"]["friction"], (json{{"seconds", nullptr}, {"type", "pin"}}));
    EXPECT_EQ(doc["ruleset"]["rules_count"], 1);
}

TEST(StatusDocument, BlockListsAndCategorySizes) {
    StatusFixture f;
    const auto list = f.dir / "social.txt";
    // Two names and one comment line, so both the category size and the domain count must come to
    // 2.
    murvello_test::write_file(list, "a.example\nb.example\n# comment\n");
    // Taken from the bytes on disk, as install is handed the digest along with the path and the
    // status entry must repeat it.
    const std::string digest = rules::store::sha256_hex(murvello_test::read_file(list));
    f.categories->install("social", "v7", list.string(), digest);
    // The list was installed after the refresh in the fixture's constructor, so the snapshot has
    // to be brought up to date.
    state::refresh_enforcement_snapshot(*f.state);

    const json doc = state::get_state_json(*f.state);
    EXPECT_EQ(doc["category_sizes"], (json{{"social", 2}}));
    ASSERT_EQ(doc["blocklists"].size(), 1u);
    const json& entry = doc["blocklists"][0];
    EXPECT_EQ(keys(entry), (std::vector<std::string>{"category", "domain_count", "installed_at", "sha256",
                                                    "stored_path", "version"}));
    EXPECT_EQ(entry["category"], "social");
    EXPECT_EQ(entry["version"], "v7");
    EXPECT_EQ(entry["sha256"], digest);
    EXPECT_EQ(entry["domain_count"], 2);
    EXPECT_EQ(doc["rejected_blocklists"], json::array());
}

TEST(StatusDocument, BracketsAnIpv6ListenAddressAndNamesZeroIp) {
    auto config = config::ServiceConfig::defaults({});
    config.dns_listen = *config::SocketAddress::parse("[::1]:5353");
    config.dns_block_response = config::BlockResponse::zero_ip;
    StatusFixture f(config);
    const json doc = state::get_state_json(*f.state);
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(doc["dns_proxy"]["listen"], "[::1]:5353");
    // The name on the wire has no underscore, unlike the enum value.
    EXPECT_EQ(doc["dns_proxy"]["block_response"], "zeroip");
}

TEST(StatusDocument, PinSetAndLockout) {
    StatusFixture f;
    f.pins->set_pin("135790");
    murvello_test::write_file(f.dir / "pin-attempts.json", "{\"consecutive_failures\":8,\"updated_at\":\"2026-03-01T00:00:00Z\"}");
    // The fixture's manager was built before the attempts file was written. A second manager is
    // made to start from that file, and a second state to hold it.
    f.unlock = std::make_shared<ipc::unlock::UnlockManager>(
        f.dir / "pin-attempts.json", ipc::unlock::data_file_writer(), [c = f.clock] { return c->monotonic_now(); });
    f.state = murvello_test::make_state(
        f.clock, state::ServiceStateInit{config::ServiceConfig::defaults(f.dir.path()), f.rules, f.categories, f.pins,
                                         f.unlock, {}, nullptr});

    json doc = state::get_state_json(*f.state);
    EXPECT_EQ(doc["pin_set"], true);
    EXPECT_EQ(doc["unlock"]["failed_attempts"], 8);
    // Eight recorded failures give a lock of 4 s. After 3.6 s the remaining 0.4 s shows as 1, and
    // at 4.0 s the field turns null.
    EXPECT_EQ(doc["unlock"]["locked_for_seconds"], 4);
    f.clock->advance(std::chrono::milliseconds(3600));  // 0.4 s left
    doc = state::get_state_json(*f.state);
    // Rounding down would show 0 while the lock still holds.
    EXPECT_EQ(doc["unlock"]["locked_for_seconds"], 1) << "rounded up while the lock lasts";
    f.clock->advance(std::chrono::milliseconds(400));
    doc = state::get_state_json(*f.state);
    EXPECT_TRUE(doc["unlock"]["locked_for_seconds"].is_null());
}

}  // namespace
