// The pipe's requests against the real service state and stores.
#include "ipc/pipe_server.h"
#include "host/pipe_host.h"
#include "ipc_fake_host.h"
#include "rules/categories.h"
#include "rules/pin_hooks.h"
#include "rules/store.h"
#include "state_fixture.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace murvello_test;
namespace state = murvello_service::state;
namespace fs = std::filesystem;

namespace {

// Puts the real stores and service state on a fresh temporary folder and sends requests through
// the pipe's own dispatch, so a test can check both the reply and the files left in the folder.
// Members are destroyed in reverse order: the host goes before the state it refers to, and the
// folders go last. The host's callback captures this, so the object must stay where it was built;
// the unique_ptr and the declared destructor leave it neither copyable nor movable.
struct RealService {
    TempDir platform_root;
    TempDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<state::ServiceState> st;
    std::unique_ptr<ipc::StateHost> host;
    pipe_server::ConnectionContext ctx;

    RealService() {
        ::setenv("MURVELLO_PLATFORM_ROOT", platform_root.path().c_str(), 1);
        // The stores share one folder, and both PIN files are placed there too, which is why the
        // tests look for their results directly under dir.
        state::ServiceStateInit init;
        init.config = murvello_service::config::ServiceConfig::defaults(dir.path());
        init.config.manage_system_dns = false;
        init.rules = murvello_service::rules::store::RuleStore::open(dir.path());
        init.categories = murvello_service::rules::categories::CategoryStore::load(dir.path());
        init.pins = std::make_shared<unlock::PinStore>(dir / "pin.json");
        init.unlock = std::make_shared<unlock::UnlockManager>(dir / "pin-attempts.json");
        st = make_state(clock, std::move(init));
        // The callback reads the state when it is called, not when it is made, so a failed PIN
        // attempt shows up in a later get_state.
        host = std::make_unique<ipc::StateHost>(*st, [this] {
            return json{{"unlock", ipc::unlock_state_json(*st)}};
        });
        // Marking the hello as done lets a test start with any request. The peer carries this
        // process's id and zero for the other two values; the blocklist test later swaps those two
        // for 65534.
        ctx.hello_done = true;
        ctx.peer = {static_cast<std::uint32_t>(getpid()), 0, 0};
    }
    ~RealService() { ::unsetenv("MURVELLO_PLATFORM_ROOT"); }

    // Takes the request through its text form and the reply through the written response line
    // before parsing it again, so the expectations apply to what a client would receive. The same
    // ctx serves successive calls, so threads need a copy each.
    json send(const std::string& type, const json& payload = json::object()) {
        const json line{{"v", 1}, {"id", "r"}, {"type", type}, {"payload", payload}};
        return json::parse(pipe_server::write_response_line(pipe_server::dispatch(*host, ctx, line.dump()).reply));
    }
};

// Builds a document with one block rule. The keys in extra replace top-level keys whole rather
// than merging into them: {"version", 5} overrides the 1 set here. Mode "parental" without a
// parental_pin in extra gives a document that the service refuses.
json document(const std::string& mode, const json& extra = json::object()) {
    json d{{"schema_version", 1},
           {"ruleset_id", "6f1c3a2e-8b4d-4c1e-9f2a-0d3b5e7a9c11"},
           {"version", 1},
           {"mode", mode},
           {"defaults", {{"action", "allow"}}},
           {"rules", json::array({{{"id", "r1"},
                                   {"action", "block"},
                                   {"priority", 10},
                                   {"target", {{"type", "domain"}, {"pattern", "example.com"}}}}})}};
    d.update(extra);
    return d;
}

}  // namespace

// The steps build on each other: the parental set has to be applied before it can resist
// replacement, and the wrong PIN has to be tried while there is still something to clear.
TEST(IpcStateHost, ParentalDocumentBringsItsVerifierAndLeavesOnlyWithThePin) {
    RealService s;
    const json applied = s.send("apply_ruleset", {{"document", document("parental", {{"parental_pin", {{"argon2_hash", cheap_verifier("guardiao")}}}})}});
    ASSERT_EQ(applied["ok"], true) << applied;
    EXPECT_EQ(applied["payload"]["rules_count"], 1);
    EXPECT_EQ(applied["payload"]["enforcing"], true);
    EXPECT_TRUE(fs::exists(s.dir / "parental-pin.json"));
    EXPECT_EQ(s.send("begin_unlock")["payload"]["requirement"], "pin");

    // Version 2 is newer than the applied 1, so the refusal cannot come from the age check; it
    // comes from the parental set being in place.
    const json personal = s.send("apply_ruleset", {{"document", document("personal", {{"version", 2}})}});
    EXPECT_EQ(personal["error"],
              json({{"code", "proof_required"},
                    {"message", "há um conjunto parental aplicado; ele só sai por clear_ruleset com prova de "
                                "desbloqueio, não por um documento novo"}}));
    EXPECT_EQ(s.send("clear_ruleset", {{"proof", {{"kind", "pin"}, {"pin", "errado"}}}})["error"]["code"],
              "proof_invalid");
    // That this succeeds also shows that the refused document and the wrong PIN left the parental
    // set applied.
    EXPECT_EQ(s.send("clear_ruleset", {{"proof", {{"kind", "pin"}, {"pin", "guardiao"}}}})["payload"],
              json({{"cleared", true}}));
    // Clearing takes the verifier file along with the rules; with no PIN set by other means, the
    // unlock requirement falls back to "none".
    EXPECT_FALSE(fs::exists(s.dir / "parental-pin.json"));
    EXPECT_EQ(s.send("begin_unlock")["payload"]["requirement"], "none");
}

TEST(IpcStateHost, RuleStoreRefusals) {
    RealService s;
    const json invalid = s.send("apply_ruleset", {{"document", document("parental")}});
    EXPECT_EQ(invalid["error"]["code"], "invalid_document");
    EXPECT_EQ(invalid["error"]["message"],
              "documento de regras inválido: documento em modo parental precisa de parental_pin; recusado para não "
              "permitir desativação sem PIN");
    // dump() makes the document a JSON string instead of an object. The same content is accepted
    // as an object, so the form alone causes this refusal.
    const json text = s.send("apply_ruleset", {{"document", document("personal").dump()}});
    EXPECT_EQ(text["error"]["code"], "invalid_document");
    // Asserted because the next check needs version 5 in place: 4 is below 5 and is refused as
    // older.
    ASSERT_EQ(s.send("apply_ruleset", {{"document", document("personal", {{"version", 5}})}})["ok"], true);
    EXPECT_EQ(s.send("apply_ruleset", {{"document", document("personal", {{"version", 4}})}})["error"]["message"],
              "documento recebido (version 4) é mais antigo que o aplicado (version 5)");
}

TEST(IpcStateHost, BlocklistIsReadWithTheClientsRights) {
    RealService s;
    TempDir lists;
    ::chmod(lists.path().c_str(), 0755);
    const std::string content = "a.example\nb.example\n";
    write_file(lists / "adult.txt", content);
    ::chmod((lists / "adult.txt").c_str(), 0644);
    // The valid request that the later cases copy, changing one field at a time so that each
    // refusal has a single cause. The two lines of content give the domain_count of 2.
    const json payload{{"category", "adult"}, {"version", "7"}, {"path", (lists / "adult.txt").string()},
                       {"sha256", sha256_hex(content)}};

    const json ok = s.send("update_blocklist", payload);
    ASSERT_EQ(ok["ok"], true) << ok;
    EXPECT_EQ(ok["payload"], json({{"category", "adult"}, {"domain_count", 2}, {"version", "7"}}));

    // The digest that the service computed stays out of the reply.
    json wrong = payload;
    // Sixty-four hex digits pass the format check, so the failure comes from comparing digests.
    wrong["sha256"] = std::string(64, '0');
    const json mismatch = s.send("update_blocklist", wrong);
    EXPECT_EQ(mismatch["error"],
              json({{"code", "checksum_mismatch"},
                    {"message", "sha256 do artefato não confere: esperado " + std::string(64, '0')}}));

    // Links are refused, whoever asks.
    fs::create_symlink(lists / "adult.txt", lists / "link.txt");
    // The link leads to the file that was accepted above and keeps its digest, so being a link is
    // the one difference.
    json link = payload;
    link["path"] = (lists / "link.txt").string();
    const json linked = s.send("update_blocklist", link);
    EXPECT_EQ(linked["error"]["code"], "internal");
    // rfind with position 0 tests for a prefix, which leaves the end of the message unchecked.
    EXPECT_EQ(linked["error"]["message"].get<std::string>().rfind("arquivo de blocklist não encontrado ou ilegível: ", 0), 0u);

    // A client that could not read the file itself does not get the service to read it.
    s.ctx.peer = {0, 65534, 65534};
    // Accepted first under the new peer, so the refusals that follow come from the changed modes
    // and not from the peer as such.
    EXPECT_EQ(s.send("update_blocklist", payload)["ok"], true) << "world-readable: fine";
    ::chmod((lists / "adult.txt").c_str(), 0600);
    EXPECT_EQ(s.send("update_blocklist", payload)["error"]["code"], "internal");
    ::chmod((lists / "adult.txt").c_str(), 0644);
    ::chmod(lists.path().c_str(), 0700);
    // The file is world-readable again here; mode 0700 on its parent is enough to refuse, so the
    // check has to cover the way to the file as well as the file.
    EXPECT_EQ(s.send("update_blocklist", payload)["error"]["code"], "internal") << "no search right on the folder";
    json relative = payload;
    // A relative path would be resolved against the service's working directory, not the client's.
    relative["path"] = "adult.txt";
    EXPECT_EQ(s.send("update_blocklist", relative)["error"]["code"], "internal");

    // No staging copy is left behind.
    for (const auto& entry : fs::directory_iterator(s.dir.path())) {
        // For an ordinary entry both sides are the same extension and the check passes. For a
        // .staging entry the right side becomes ".none", so the check fails and prints the
        // extension.
        EXPECT_EQ(entry.path().extension(), entry.path().extension() == ".staging" ? ".none" : entry.path().extension());
    }
}

// Each category store error as the client is told it and as the log keeps
// it: the digest the service computed is a field of its own that only the
// log gets, whatever the texts say.
TEST(IpcStateHost, CategoryRefusalsKeepTheComputedDigestForTheLog) {
    using murvello_service::rules::categories::CategoryError;
    // The two digests use different letters, so the search for the computed one cannot match the
    // expected one that the client does get to see.
    const std::string expected(64, 'a'), computed(64, 'b');
    const struct {
        CategoryError error;
        const char* code;
        std::string client;
        // Empty when the log text is the same as the client text.
        std::string logged;
    } cases[] = {
        {CategoryError::checksum_mismatch(expected, computed), "checksum_mismatch",
         "sha256 do artefato não confere: esperado " + expected,
         "sha256 do artefato não confere: esperado " + expected + ", calculado " + computed},
        {CategoryError::malformed_sha256("xyz"), "checksum_mismatch",
         "sha256 informado não é um hexadecimal de 64 caracteres: 'xyz'", ""},
        {CategoryError::unknown_category("jogos"), "invalid_request", "categoria desconhecida: 'jogos'", ""},
        {CategoryError::io("disco cheio"), "internal", "arquivo de blocklist não encontrado ou ilegível: disco cheio", ""},
        {CategoryError::corrupt_index("x"), "internal", "índice de blocklists corrompido: x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        // Maps the error directly, without a service. A malformed digest shares its code with a
        // real mismatch, so a client has to tell them apart by the message.
        const auto refusal = ipc::category_refusal(c.error);
        EXPECT_EQ(refusal.code(), c.code);
        EXPECT_EQ(refusal.client_message(), c.client);
        EXPECT_EQ(refusal.what(), c.logged.empty() ? c.client : c.logged);
        EXPECT_EQ(refusal.client_message().find(computed), std::string::npos);
    }
}

// A list file beyond the bound is refused before its bytes are copied or
// read: a sparse gigabyte with no line end neither fills memory nor the data
// folder.
TEST(IpcStateHost, OversizedBlocklistIsRefusedUnread) {
    RealService s;
    TempDir lists;
    const fs::path huge = lists / "adult.txt";
    write_file(huge, "");
    // 1 << 30 is 1073741824 bytes, sixteen times the bound of 67108864. Growing the empty file
    // this way writes no data.
    fs::resize_file(huge, std::uint64_t{1} << 30);
    const json r = s.send("update_blocklist", {{"category", "adult"}, {"version", "1"}, {"path", huge.string()},
                                               {"sha256", std::string(64, '0')}});
    // The digest sent does not belong to this file either; getting "internal" instead of
    // "checksum_mismatch" shows that the size is judged first.
    EXPECT_EQ(r["error"]["code"], "internal") << r;
    EXPECT_EQ(r["error"]["message"], "arquivo de blocklist não encontrado ou ilegível: arquivo maior que 67108864 bytes: " +
                                         huge.string() + ": " + std::generic_category().message(EFBIG));
    for (const auto& entry : fs::directory_iterator(s.dir.path())) EXPECT_NE(entry.path().extension(), ".staging");
}

// A list the store would refuse is refused on its first reading, before any
// copy is made: nothing is written into the data folder, not even for a
// moment, however far into the file the fault lies.
TEST(IpcStateHost, ARefusedListIsNeverCopiedIntoTheDataFolder) {
    RealService s;
    TempDir lists;
    std::string names;
    // About 1.8 MB of valid lines, far below the size bound, so the faults appended below are met
    // only after a long stretch of good input.
    for (int i = 0; i < 100'000; ++i) names += "name" + std::to_string(i) + ".example\n";
    // The 1025 letters alone pass the limit of 1024 bytes per line.
    const std::string long_line = names + std::string(1025, 'a') + ".example\n";
    // The byte C3 opens a two-byte UTF-8 sequence and needs a continuation byte from 80 to BF; "("
    // is 28, so the sequence is invalid.
    const std::string not_utf8 = names + "caf\xC3(.example\n";
    const struct {
        const char* what;
        std::string category;
        std::string content;
        std::string sha256;  // empty: the content's own
        const char* code;
        std::string message;
    } cases[] = {
        {"a line too long at the end", "adult", long_line, "", "internal",
         "arquivo de blocklist não encontrado ou ilegível: linha com mais de 1024 bytes"},
        {"a line not UTF-8", "adult", not_utf8, "", "internal",
         "arquivo de blocklist não encontrado ou ilegível: stream did not contain valid UTF-8"},
        {"another digest", "adult", names, std::string(64, '0'), "checksum_mismatch",
         "sha256 do artefato não confere: esperado " + std::string(64, '0')},
        {"an unknown category", "jogos", names, "", "invalid_request", "categoria desconhecida: 'jogos'"},
    };
    // Maps each path to its size, with 0 for directories. It catches files left behind or resized,
    // but not one that came and went between two calls; the watch below covers that.
    const auto folder_state = [&] {
        std::map<std::string, std::uintmax_t> out;
        for (const auto& e : fs::recursive_directory_iterator(s.dir.path())) {
            out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
        }
        return out;
    };
    // Non-blocking, so that read fails once the queue is empty and ends the loop in writes_seen
    // instead of hanging the test.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Covers creation, writing and renaming into the folder. Plain opens and reads are left out,
    // since they change nothing.
    constexpr std::uint32_t kWrites = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE;
    ASSERT_GE(::inotify_add_watch(watch, s.dir.path().c_str(), kWrites), 0);
    // inotify does not descend into subfolders, so this one needs its own watch. It must already
    // exist before any list is sent.
    ASSERT_GE(::inotify_add_watch(watch, (s.dir / "blocklists").c_str(), kWrites), 0);
    // What the watch saw since the last call.
    const auto writes_seen = [&] {
        std::vector<std::string> seen;
        // Events are read in place through a cast pointer, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[8192];
        ssize_t got;
        while ((got = ::read(watch, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // An event about the watched folder itself has no name; it is recorded as an empty
                // string so that it still counts.
                seen.push_back(event->len ? event->name : "");
                // Events vary in size: len is the length of the name field including its padding,
                // so the step lands on the next header.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    };

    const auto before = folder_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The source list lies outside the watched folder, so writing it raises no event.
        write_file(lists / "list.txt", c.content);
        const json r = s.send("update_blocklist", {{"category", c.category}, {"version", "1"},
                                                   {"path", (lists / "list.txt").string()},
                                                   {"sha256", c.sha256.empty() ? sha256_hex(c.content) : c.sha256}});
        EXPECT_EQ(r["error"], json({{"code", c.code}, {"message", c.message}})) << r;
        // Reading also drains the queue, so each case is judged on its own events.
        EXPECT_EQ(writes_seen(), std::vector<std::string>{}) << "nothing was written into the data folder";
        EXPECT_EQ(folder_state(), before);
    }

    // The same names with their right digest are accepted. This proves that the watch works,
    // without which the empty results above would mean nothing.
    write_file(lists / "list.txt", names);
    const json ok = s.send("update_blocklist", {{"category", "adult"}, {"version", "2"},
                                                {"path", (lists / "list.txt").string()}, {"sha256", sha256_hex(names)}});
    EXPECT_EQ(ok["payload"]["domain_count"], 100'000) << ok;
    EXPECT_NE(writes_seen(), std::vector<std::string>{}) << "the watch sees an accepted list arrive";
    ::close(watch);
}

TEST(IpcStateHost, CloudCredentialFile) {
    RealService s;
    // The spaces around the URL are trimmed before storing. The anon key is left out, and the
    // reply reports the cloud as not configured even though the credential was changed.
    const json r = s.send("set_cloud_config", {{"supabase_url", " https://x.supabase.co "}, {"device_token", "tok"}});
    EXPECT_EQ(r["payload"], json({{"changed", true}, {"cloud_configured", false}}));
    // Compares the exact text: key order, two-space indent, null for the absent key and no line
    // end after the brace.
    EXPECT_EQ(read_file(s.dir / "cloud.json"),
              "{\n  \"supabase_url\": \"https://x.supabase.co\",\n  \"supabase_anon_key\": null,\n  \"device_token\": "
              "\"tok\"\n}");
    struct stat st {};
    ASSERT_EQ(::stat((s.dir / "cloud.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.st->cloud_generation.load(), 1u);
    EXPECT_EQ(state::cloud_credential(*s.st).device_token, "tok");
}

TEST(IpcStateHost, ConcurrentSameCredentialIsStoredOnce) {
    RealService s;
    const json line{{"v", 1}, {"id", "r"}, {"type", "set_cloud_config"}, {"payload", {{"device_token", "tok"}}}};
    constexpr int kClients = 8;
    // Sized beforehand, so each thread writes its own element and the vector never reallocates
    // under them.
    std::vector<json> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            // Each client gets its own connection context, as separate connections would; the host
            // and its state are what they share.
            auto ctx = s.ctx;
            replies[i] = json::parse(pipe_server::write_response_line(pipe_server::dispatch(*s.host, ctx, line.dump()).reply));
        });
    }
    for (auto& t : clients) t.join();
    int changed = 0;
    for (const auto& r : replies) changed += r["payload"]["changed"] == json(true) ? 1 : 0;
    // One request stores the token and the other seven find it already there. If comparing and
    // storing were not one step, several could report a change and raise the generation more than
    // once.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(s.st->cloud_generation.load(), 1u);
}

TEST(IpcStateHost, PinFilesAreWrittenAtomicallyAndPrivately) {
    RealService s;
    ASSERT_EQ(s.send("set_pin", {{"pin", "123456"}})["ok"], true);
    // No temporary file may remain beside pin.json once the PIN has been set.
    EXPECT_FALSE(fs::exists(s.dir / "pin.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat((s.dir / "pin.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Sent for its effect: the failed attempt makes the service write pin-attempts.json, which is
    // checked next and then counted through get_state.
    s.send("verify_pin", {{"pin", "errado"}});
    ASSERT_EQ(::stat((s.dir / "pin-attempts.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.send("get_state")["payload"]["unlock"]["failed_attempts"], 1);
}

// At start-up the applied parental document writes its verifier again.
TEST(IpcStateHost, StartUpRestoresTheDocumentVerifier) {
    TempDir dir;
    unlock::PinStore pins(dir / "pin.json");
    // Calls the import with the real PIN store behind the sink; no running service state is
    // needed.
    ipc::PinStoreVerifierSink sink(pins);
    murvello_service::rules::RuleSetDocument doc;
    doc.mode = murvello_service::rules::RuleSetMode::Parental;
    doc.parental_pin = murvello_service::rules::ParentalPin{cheap_verifier("guardiao"), std::nullopt, std::nullopt};
    murvello_service::rules::import_parental_verifier(doc, sink);
    EXPECT_TRUE(pins.has_document_verifier());
    // Opens a second store on the same path, so the verifier has to come from disk and not from
    // the memory of pins. Verification reports failure by throwing.
    EXPECT_NO_THROW(unlock::verify_against_verifier(unlock::PinStore(dir / "pin.json"), "guardiao"));
}
