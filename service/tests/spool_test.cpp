/*
 * Exercises the offline spool from append to delivery. Items are written to the file one per line,
 * read back by load_spool or parse_item, and posted by drain_spool to a local TestBackend whose
 * scripted replies decide what stays. The drain tests build the file from line(n) and then compare
 * two things: the ids the backend saw and the bytes left on disk. The read fault and the drain
 * observer are process-wide hooks, so a test that sets one depends on the fixture to clear it. Two
 * tests fork a child that appends to the same file during a drain.
 */
#include "sync/spool.h"

#include "log_capture.h"
#include "report_test_server.h"
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <set>

namespace fs = std::filesystem;
using namespace murvello_service;
using namespace murvello_service::sync;
using murvello_test::LogCapture;
using murvello_test::read_file;
using murvello_test::Reply;
using murvello_test::TempDir;
using murvello_test::TestBackend;
using murvello_test::write_file;
using nlohmann::json;
using state::CloudSettings;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kTamperPath = "/rest/v1/rpc/device_report_tamper_events";

// A fixed instant keeps serialised items the same byte for byte from run to run; the literal lines
// in ExactLinesForBothKinds depend on it.
UtcTime base_time() { return std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{10}; }

// The number is padded to the twelve digits of the last group, so 7 gives
// 00000000-0000-4000-8000-000000000007. The parse result is dereferenced unchecked, so n must not
// be negative: the sign would land among the digits.
Uuid id_of(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *parse_uuid(text);
}

// The same n builds an equal event again, so a test can recreate what it expects instead of
// keeping it.
TamperEvent tamper(int n) { return new_tamper_event(id_of(n), "k" + std::to_string(n), json{{"n", n}}, base_time()); }

// The bytes a spool file holds for item n, newline included. Tests use it both to fill the file
// and to state what must remain.
std::string line(int n) { return serialize_item(tamper(n)) + "\n"; }

// Lists the first event of each tamper request, whatever reply it got: an item answered with 503
// is in the list, and appears again when a later drain retries it.
std::vector<std::string> sent_ids(const TestBackend& backend) {
    std::vector<std::string> out;
    for (const auto& r : backend.requests_to(kTamperPath)) out.push_back(r.json()["p_events"][0]["id"]);
    return out;
}

std::string id_text(int n) { return uuid_text(id_of(n)); }

class SpoolDrain : public ::testing::Test {
protected:
    // path_ is computed from dir_, which works because dir_ is declared first and so is
    // constructed first.
    SpoolDrain() : path_(spool_path(dir_.path())) {}
    // The hooks outlive the test, and an observer set here captures the fixture's this pointer, so
    // both are cleared before the members go away.
    ~SpoolDrain() override {
        test_hooks::set_read_fault_at(std::nullopt);
        test_hooks::set_drain_observer({});
    }
    supabase_client::SupabaseClient client() {
        return *supabase_client::connect(CloudSettings{backend_.url(), "anon", "tok"});
    }

    TempDir dir_;
    fs::path path_;
    TestBackend backend_;
};

TEST(SpoolLine, ExactLinesForBothKinds) {
    TempDir dir;
    const auto path = spool_path(dir.path());
    Heartbeat h;
    h.occurred_at = base_time();
    h.service_version = "0.2.1";
    h.uptime_seconds = 9;
    h.enforcing = true;
    h.ruleset_version = 3;
    h.wfp_filter_count = 4;
    h.dns_proxy_running = true;
    // The keys are given as b, a and expected as a, b: nlohmann::json keeps object keys sorted, so
    // the order of insertion does not reach the file.
    h.counters = json{{"b", 1}, {"a", 2}};
    // The extra 120 ms make this time print as 10:00:00.120Z, while the heartbeat's whole second
    // prints with no fraction.
    TamperEvent t = new_tamper_event(id_of(7), "pin_bruteforce", json{{"x", "é"}},
                                     base_time() + std::chrono::milliseconds(120));
    spool_line(path, h);
    spool_line(path, t);
    EXPECT_EQ(read_file(path),
              R"({"kind":"heartbeat","occurred_at":"2026-03-01T10:00:00Z","service_version":"0.2.1",)"
              R"("uptime_seconds":9,"enforcing":true,"ruleset_id":null,"ruleset_version":3,"wfp_filter_count":4,)"
              R"("dns_proxy_running":true,"counters":{"a":2,"b":1}})"
              "\n"
              R"({"kind":"tamper","id":"00000000-0000-4000-8000-000000000007","occurred_at":)"
              R"("2026-03-01T10:00:00.120Z","tamper_kind":"pin_bruteforce","detail":{"x":"é"}})"
              "\n");
    // The same file is read back, so the writer and the reader are held to one format, including
    // the ruleset_id that was never set and is written as null.
    const auto loaded = load_spool(path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->items.size(), 2u);
    EXPECT_EQ(std::get<Heartbeat>(loaded->items[0]), h);
    EXPECT_EQ(std::get<TamperEvent>(loaded->items[1]), t);
}

// Unpaired for years: the file stays within its bound, keeps the newest items
// whole, and the drop is logged with its count.
TEST(SpoolLine, AppendsPastTheBoundDropTheOldestItems) {
    TempDir dir;
    const auto path = spool_path(dir.path());
    LogCapture logs;
    // Enough items for three times the bound. line(1) has a one-digit number and is the shortest,
    // so the real total is larger still and dropping must happen.
    const int count = static_cast<int>(3 * kSpoolMaxBytes / line(1).size());
    for (int i = 1; i <= count; ++i) {
        spool_line(path, tamper(i));
        // Checked after each append, not once at the end, so a file that outgrows the bound
        // between two trims is caught.
        ASSERT_LE(fs::file_size(path), kSpoolMaxBytes) << i;
    }
    EXPECT_THAT(logs.text(), HasSubstr("spool acima do teto; itens mais antigos descartados descartados="));
    // The newest items, whole and in order, and nothing older.
    const std::string content = read_file(path);
    // An item ends in exactly one newline, so counting newlines counts the items that survived.
    const int kept = static_cast<int>(std::count(content.begin(), content.end(), '\n'));
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, count);
    std::string expected;
    // Survivors must be the highest numbers: with 10 appended and 4 kept, this rebuilds items 7 to
    // 10.
    for (int i = count - kept + 1; i <= count; ++i) expected += line(i);
    EXPECT_EQ(content, expected);
}

// A stream of pipe-connection refusals while offline must not push out the
// record of real tampering: refusals go first, then heartbeats, and tamper
// records only when nothing else is left; on append and on load alike.
TEST(SpoolLine, RefusalsGoFirstAndTamperRecordsLast) {
    TempDir dir;
    const auto path = spool_path(dir.path());
    // The kind is what marks the event as a refusal; n changes the id and the pid so that a single
    // refusal can be searched for in the file.
    auto refusal = [](int n) {
        return new_tamper_event(id_of(n), "unauthorized_pipe_client", json{{"image", "/tmp/x"}, {"pid", n}},
                                base_time());
    };
    Heartbeat beat;
    beat.occurred_at = base_time();
    beat.service_version = "0.2.1";
    beat.counters = json::object();
    const auto tampered = new_tamper_event(id_of(1), "ruleset_file_tampered", json{{"motivo", "x"}}, base_time());
    // One refusal goes in ahead of the tamper record and the heartbeat, and the flood follows
    // them. Dropping by age alone would lose all three, while dropping by class loses the refusals
    // and keeps the other two.
    spool_line(path, refusal(2));
    spool_line(path, tampered);
    spool_line(path, beat);
    const int count = static_cast<int>(3 * kSpoolMaxBytes / serialize_item(refusal(10)).size());
    for (int i = 10; i < 10 + count; ++i) {
        spool_line(path, refusal(i));
        ASSERT_LE(fs::file_size(path), kSpoolMaxBytes) << i;
    }
    std::string content = read_file(path);
    EXPECT_EQ(content.find(serialize_item(refusal(2))), std::string::npos) << "the oldest refusal went";
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test: once the older refusal is gone, the tamper record and the heartbeat open the file.
    EXPECT_EQ(content.rfind(serialize_item(tampered) + "\n" + serialize_item(beat) + "\n", 0), 0u)
        << "the tamper record and the heartbeat stay, in their place";
    EXPECT_NE(content.find(serialize_item(refusal(10 + count - 1))), std::string::npos) << "the newest refusal is in";

    auto loaded = load_spool(path);
    ASSERT_TRUE(loaded);
    // The byte bound lets more items into the file than the load keeps, so the load sheds some as
    // well and stops exactly at its cap.
    ASSERT_EQ(loaded->items.size(), kSpoolCap);
    EXPECT_EQ(loaded->items[0], SpoolItem(tampered)) << "the load's cap sheds refusals first too";
    EXPECT_EQ(std::get<TamperEvent>(loaded->items.back()), refusal(10 + count - 1));

    // With only tamper records and heartbeats left, heartbeats go before them.
    std::string many;
    // 400 heartbeats and 200 tamper records make 600 items, written straight to the file. With a
    // cap of 500 the load has to drop 100, and all 200 tamper records must still be there.
    for (int i = 0; i < 400; ++i) many += serialize_item(beat) + "\n";
    for (int i = 0; i < 200; ++i) many += serialize_item(tamper(100 + i)) + "\n";
    write_file(path, many);
    loaded = load_spool(path);
    ASSERT_EQ(loaded->items.size(), kSpoolCap);
    EXPECT_EQ(std::count_if(loaded->items.begin(), loaded->items.end(),
                            [](const SpoolItem& item) { return std::holds_alternative<TamperEvent>(item); }),
              200);
}

TEST(SpoolRead, LineRules) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Holds the heartbeat fields without counters and without a leading comma, so that a case can
    // add counters or leave them out.
    const std::string hb_tail = R"("service_version":"v","uptime_seconds":1,"enforcing":false,)"
                                R"("wfp_filter_count":0,"dns_proxy_running":false)";
    // Accepted: outer spaces, any key order, an unknown field, a missing id, a time with an
    // offset, and a null detail. Refused: a missing detail, an unknown kind, a repeated key, text
    // after the object, and a malformed time or id. The last count, 4294967296, is 2^32, one more
    // than 32 unsigned bits can hold.
    const Case cases[] = {
        {R"(  {"occurred_at":"2026-03-01T10:00:00Z","tamper_kind":"k","detail":null,"kind":"tamper"}  )", true},
        {R"({"kind":"tamper","occurred_at":"2026-03-01T10:00:00+02:00","tamper_kind":"k","detail":1,"x":[]})", true},
        {R"({"kind":"heartbeat","occurred_at":"2026-03-01T10:00:00Z",)" + hb_tail + R"(,"counters":{}})", true},
        {R"({"kind":"heartbeat","occurred_at":"2026-03-01T10:00:00Z",)" + hb_tail + "}", false},  // no counters
        {R"({"kind":"ping","occurred_at":"2026-03-01T10:00:00Z","tamper_kind":"k","detail":1})", false},
        {R"({"kind":"tamper","kind":"tamper","occurred_at":"2026-03-01T10:00:00Z","tamper_kind":"k","detail":1})",
         false},
        {R"({"kind":"tamper","occurred_at":"2026-03-01T10:00:00Z","tamper_kind":"k","detail":1} {})", false},
        {R"({"kind":"tamper","occurred_at":"2026-03-01T10:00:00Z","tamper_kind":"k"})", false},
        {R"({"kind":"tamper","occurred_at":"ontem","tamper_kind":"k","detail":1})", false},
        {R"({"kind":"tamper","id":"nope","occurred_at":"2026-03-01T10:00:00Z","tamper_kind":"k","detail":1})", false},
        {R"({"kind":"heartbeat","occurred_at":"2026-03-01T10:00:00Z",)" + hb_tail +
             R"(,"counters":{},"uptime_seconds":-1})",
         false},
        {R"({"kind":"heartbeat","occurred_at":"2026-03-01T10:00:00Z","service_version":"v","uptime_seconds":1,)"
         R"("enforcing":false,"wfp_filter_count":4294967296,"dns_proxy_running":false,"counters":{}})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_item(c.text).has_value(), c.valid);
    }
}

TEST(SpoolRead, CrLfAndBlankLinesAndMissingFile) {
    TempDir dir;
    const auto path = spool_path(dir.path());
    // A missing file gives no result at all, which a caller can tell from a spool that was read
    // and held no items.
    EXPECT_FALSE(load_spool(path));
    std::string a = line(1), b = line(2);
    // Puts the carriage return just before the final newline, so the first line ends in CR LF.
    a.insert(a.size() - 1, "\r");
    // An empty line and one of three spaces stand between the two items; neither may count as an
    // item or stop the reading.
    write_file(path, a + "\n   \n" + b);
    const auto loaded = load_spool(path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->items.size(), 2u);
    EXPECT_EQ(std::get<TamperEvent>(loaded->items[0]), tamper(1));
    EXPECT_EQ(std::get<TamperEvent>(loaded->items[1]), tamper(2));
}

TEST_F(SpoolDrain, SendsInOrderAndKeepsTheItemThatFailedAndEverythingAfter) {
    write_file(path_, line(1) + line(2) + line(3));
    backend_.script(kTamperPath, {Reply{204, ""}, Reply{503, "later"}});
    LogCapture logs;
    drain_spool(client(), path_);
    EXPECT_EQ(sent_ids(backend_), (std::vector<std::string>{id_text(1), id_text(2)}));
    EXPECT_EQ(read_file(path_), line(2) + line(3));
    EXPECT_THAT(logs.text(), HasSubstr("spool drenado enviados=1 restantes=2"));
}

// Reads the spool at the moment its drain line is logged.
class SpoolAtDrainLine final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SpoolAtDrainLine(fs::path path) : path_(std::move(path)) {}
    // Stays empty when no drain line was logged, so a missing log line also fails the comparison.
    std::optional<std::string> seen;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is a view that need not end in a null byte, so it is searched by its length.
        if (std::string_view(msg.payload.data(), msg.payload.size()).find("spool drenado") != std::string_view::npos) {
            seen = fs::exists(path_) ? read_file(path_) : std::string("<none>");
        }
    }
    void flush_() override {}

private:
    fs::path path_;
};

TEST_F(SpoolDrain, TheDrainLineFollowsTheRewrite) {
    auto sink = std::make_shared<SpoolAtDrainLine>(path_);
    logging::ScopedTestLogging scope(sink, logging::Filter::info());
    write_file(path_, line(1) + line(2) + line(3));
    backend_.script(kTamperPath, {Reply{204, ""}, Reply{503, "later"}});
    drain_spool(client(), path_);
    // If the line were logged before the rewrite, the sink would have read all three items here.
    EXPECT_EQ(sink->seen, line(2) + line(3));

    backend_.script(kTamperPath, {Reply{204, ""}, Reply{204, ""}});
    drain_spool(client(), path_);
    EXPECT_EQ(sink->seen, "<none>") << "a drained spool is gone when the line is written";
}

TEST_F(SpoolDrain, RefusalsAreDroppedButTheFileIsLeftWhenNothingWasSent) {
    write_file(path_, line(1) + line(2));
    // 400 refuses item 1 for good and 503 stops at item 2. Nothing was accepted, so the file is
    // not rewritten and the refused line is still in it.
    backend_.script(kTamperPath, {Reply{400, "bad"}, Reply{503, "later"}});
    LogCapture logs;
    drain_spool(client(), path_);
    EXPECT_EQ(read_file(path_), line(1) + line(2));
    EXPECT_THAT(logs.text(), HasSubstr("item do spool recusado definitivamente; descartado"));
}

TEST_F(SpoolDrain, AllSentOrOnlyInvalidLinesDeletesTheFile) {
    // The second content has a blank line, a line of spaces, an unknown kind and a line that is
    // not JSON. It yields no item to send, yet the file must go as well.
    for (const std::string& content : {line(1) + line(2), std::string("\n  \n{\"kind\":\"ping\"}\nlixo\n")}) {
        write_file(path_, content);
        drain_spool(client(), path_);
        EXPECT_FALSE(fs::exists(path_));
    }
}

TEST_F(SpoolDrain, TheCapDropsTheOldestAndTheRewriteMakesItStick) {
    std::string content;
    // One item over the cap of 500: item 1 is dropped at load, item 2 is sent and item 3 gets 503.
    // The rewrite then holds items 3 to 501, so the dropped item does not come back.
    for (int i = 1; i <= 501; ++i) content += line(i);
    write_file(path_, content);
    backend_.script(kTamperPath, {Reply{204, ""}, Reply{503, "later"}});
    LogCapture logs;
    drain_spool(client(), path_);
    EXPECT_THAT(logs.text(), HasSubstr("spool acima do teto; itens mais antigos descartados descartados=1"));
    EXPECT_EQ(sent_ids(backend_), (std::vector<std::string>{id_text(2), id_text(3)}));
    std::string expected;
    for (int i = 3; i <= 501; ++i) expected += line(i);
    EXPECT_EQ(read_file(path_), expected);
}

// A line of bytes that are not UTF-8 is one invalid line: the reading goes on,
// and the items after it are neither lost nor left unsent.
TEST_F(SpoolDrain, ALineThatIsNotUtf8DoesNotHideTheRest) {
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue one, so the line is invalid
    // although its braces and quotes balance.
    write_file(path_, std::string("{\"kind\":\"tamper\",\"x\":\"\xC3\x28\"}\n") + line(1) + line(2));
    backend_.script(kTamperPath, {Reply{503, "later"}});
    drain_spool(client(), path_);
    EXPECT_EQ(sent_ids(backend_), (std::vector<std::string>{id_text(1)}));
    EXPECT_TRUE(fs::exists(path_));  // nothing sent: untouched

    // No reply is scripted for this drain and the backend accepts both items. Item 1 is therefore
    // listed twice, once for the 503 and once for the retry.
    drain_spool(client(), path_);
    EXPECT_EQ(sent_ids(backend_), (std::vector<std::string>{id_text(1), id_text(1), id_text(2)}));
    EXPECT_FALSE(fs::exists(path_));
}

// A read error ends the reading; what could not be read is never rewritten
// away or deleted.
TEST_F(SpoolDrain, AReadErrorNeverLosesTheUnreadPart) {
    const std::string content = line(1) + line(2) + line(3);
    // The fault strikes either before the first byte or five bytes into the second line, where one
    // whole item has already been read. The file must stay as it was in both cases.
    for (const std::uint64_t fault_at : {std::uint64_t{0}, std::uint64_t{line(1).size() + 5}}) {
        SCOPED_TRACE(fault_at);
        write_file(path_, content);
        test_hooks::set_read_fault_at(fault_at);
        drain_spool(client(), path_);
        EXPECT_EQ(read_file(path_), content);
        test_hooks::set_read_fault_at(std::nullopt);
    }
    // Forgets the requests made so far, so the ids below belong to the final drain without a
    // fault.
    backend_.clear();
    drain_spool(client(), path_);
    EXPECT_EQ(sent_ids(backend_), (std::vector<std::string>{id_text(1), id_text(2), id_text(3)}));
    EXPECT_FALSE(fs::exists(path_));
}

// Appends from a real second process and waits for it, so the lines are in the file before the
// observer returns and the drain goes on.
void append_in_child(const fs::path& path, int first, int count) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child has to leave through _exit. Returning would run the rest of the test a second
    // time, and a plain exit would run handlers inherited from the parent.
    if (pid == 0) {
        for (int i = first; i < first + count; ++i) spool_line(path, tamper(i));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Another process (the uninstall guard) appends while the drain is sending:
// the store-back keeps the appended line, whether it rewrites or would delete.
TEST_F(SpoolDrain, AnAppendByAnotherProcessDuringTheDrainSurvives) {
    test_hooks::set_drain_observer([this] { append_in_child(path_, 100, 1); });
    write_file(path_, line(1) + line(2));
    drain_spool(client(), path_);  // everything sent: the file would be deleted
    EXPECT_EQ(read_file(path_), line(100));

    test_hooks::set_drain_observer([this] { append_in_child(path_, 200, 1); });
    drain_spool(client(), path_);  // 100 sent, 200 appended meanwhile
    EXPECT_EQ(read_file(path_), line(200));
    // Item 1 is accepted and item 2 fails, so this drain rewrites the file instead of deleting it;
    // the line appended meanwhile must follow the two that were kept.
    backend_.script(kTamperPath, {Reply{204, ""}, Reply{503, "later"}});
    write_file(path_, line(1) + line(2) + line(3));
    test_hooks::set_drain_observer([this] { append_in_child(path_, 300, 1); });
    drain_spool(client(), path_);
    EXPECT_EQ(read_file(path_), line(2) + line(3) + line(300));
}

TEST_F(SpoolDrain, AppendsOfAnotherProcessAreNeverLostToConcurrentDrains) {
    constexpr int kItems = 150;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ids 1000 to 1149 are all different, so a lost item and a repeated one can be told apart
        // below.
        for (int i = 0; i < kItems; ++i) spool_line(path_, tamper(1000 + i));
        ::_exit(0);
    }
    auto c = client();
    // With WNOHANG, waitpid returns 0 while the child still runs, so the parent drains over and
    // over against live appends. The call that ends the loop also fills in status.
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) drain_spool(c, path_);
    // Picks up lines appended after the last drain of the loop had read the file.
    drain_spool(c, path_);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto ids = sent_ids(backend_);
    const std::set<std::string> unique(ids.begin(), ids.end());
    // 150 distinct ids mean nothing was lost; 150 requests in total mean nothing was sent twice.
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kItems));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kItems));  // and none twice
    EXPECT_FALSE(fs::exists(path_));
}

}  // namespace
