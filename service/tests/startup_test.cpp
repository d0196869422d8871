// A console run of the built program: start-up in order, DNS answers on
// loopback, and an orderly stop on SIGINT that leaves the files as they were.

#include "test_paths.h"
#include "dns_proxy_test_support.h"
#include "rules/categories.h"
#include "ipc/pipe_client.h"
#include "rules/store.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace murvello_test;

// Maps each regular file to its content, so two snapshots compare equal when the same paths hold
// the same bytes. Folders are not recorded, so an empty one that comes or goes is not noticed.
std::map<std::string, std::string> files_under(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
    }
    return out;
}

// Positions of each text in the log; npos for a missing one.
void expect_in_order(const std::string& log, const std::vector<std::string>& texts) {
    // The search resumes after the previous match, so other lines may stand between the texts, but
    // a text listed twice must occur twice.
    std::size_t at = 0;
    for (const auto& t : texts) {
        const auto found = log.find(t, at);
        // The assertion leaves this helper alone; the calling test is marked as failed but goes
        // on.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << log;
        at = found + t.size();
    }
}

// Gives each test its own folders and an environment that points the service at them. The data
// folder is not created here: tests prepare it themselves before starting the service.
class StartupTest : public ::testing::Test {
protected:
    // A path inside the temporary folder rather than the folder itself, so a test can leave it
    // missing or put a plain file in its place.
    std::filesystem::path data() const { return data_dir.path() / "data"; }
    // Builds a new map on each call, so a test can add variables to its copy without touching
    // another run.
    EnvChanges env() const {
        auto e = isolated_env(root.path(), root.path() / "program-data");
        e["MURVELLO_DATA_DIR"] = data().string();
        return e;
    }
    TempDir root;
    TempDir data_dir;
};

TEST_F(StartupTest, ConsoleRunStartsInOrderAnswersDnsAndStopsOnSigint) {
    // The fake upstream starts first because its address goes into the configuration. Its replies
    // end in 0xAB, which later tells a forwarded answer from one the proxy made itself.
    FakeUdpUpstream upstream([](const Bytes& q) { return std::vector<Bytes>{echo_reply(q, 0xAB)}; });
    std::filesystem::create_directories(data());
    write_file(data() / "config.json", loopback_config(upstream.address().to_string()));
    write_file(data() / "ruleset.json",
               read_file(std::filesystem::path(murvello_test::serviceTestDir) / "fixtures/ruleset/personal-full.stored.json"));
    {
        // One list that no longer matches its digest at the next start.
        auto store = murvello_service::rules::categories::CategoryStore::load(data());
        write_file(data() / "news.txt", "a.example\n");
        // The install records the digest of a.example; overwriting the stored list afterwards
        // leaves an index entry that no longer matches its file.
        store->install("news", "1", (data() / "news.txt").string(),
                       murvello_service::rules::store::sha256_hex("a.example\n"));
        // The source file lies in the data folder, so it is removed to keep it out of what the
        // service finds there.
        std::filesystem::remove(data() / "news.txt");
        write_file(store->folder() / "news.txt", "changed.example\n");
    }

    ServiceProcess service({"-c"}, env());
    ASSERT_TRUE(service.wait_for_output("serviço iniciado")) << service.out() << service.err();
    // The rejected artefact's tamper event reaches the spool on the report
    // thread's next pass (there is no credential): wait for it, so the
    // comparison below sees only what the stop itself changes.
    const auto spool = data() / "sync-spool.ndjson";
    // Waits up to 3000 times 10 ms, about 30 seconds. Running out is not a failure here; the
    // assertion after the loop decides.
    for (int i = 0; i < 3000; ++i) {
        if (std::filesystem::exists(spool) && read_file(spool).find("blocklist_checksum_mismatch") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(read_file(spool).find("blocklist_checksum_mismatch"), std::string::npos);
    // Taken after the spool line has arrived. Any earlier, the late write would look like a change
    // made by the stop.
    const auto before = files_under(data());

    expect_in_order(service.out(), {
                                       " INFO modo console (--console): Ctrl+C encerra\n",
                                       " INFO documento de regras recarregado do disco ",
                                       "ERROR artefato de blocklist rejeitado na recarga; categoria fica vazia ",
                                       " WARN sem configuração de nuvem; o serviço opera offline (o bloqueio não "
                                       "depende de rede) faltando=[\"SUPABASE_URL\", \"SUPABASE_ANON_KEY\", "
                                       "\"DEVICE_TOKEN\"]\n",
                                       " INFO proxy DNS iniciado escuta=127.0.0.1:",
                                       " INFO gestão do DNS do sistema desativada por configuração\n",
                                       " INFO DNS do sistema apontado para o proxy local interfaces=0\n",
                                       " INFO filtros WFP aplicados na inicialização filtros=",
                                       " WARN sincronização aguardando pareamento: sem credencial de nuvem ainda.",
                                       " WARN evento de adulteração detectado tipo=\"blocklist_checksum_mismatch\"",
                                       " INFO serviço iniciado versao=\"0.2.1\"\n",
                                   });
    EXPECT_FALSE(std::filesystem::exists(data() / "logs" / "service.log"));  // console mode writes no file

    // The port is taken from the service's own output, so the queries go to the address it really
    // bound.
    const auto port = proxy_port(service.out());
    ASSERT_TRUE(port);
    const auto proxy = *SocketAddress::parse("127.0.0.1:" + std::to_string(*port));
    const auto blocked = udp_ask(proxy, dns_query("www.example.com", 1, 0x0101));
    ASSERT_TRUE(blocked);
    // The response code is the low four bits of the fourth header byte; the mask drops the flag
    // bits above it.
    EXPECT_EQ((*blocked)[3] & 0x0F, 3);  // NXDOMAIN
    const auto allowed = udp_ask(proxy, dns_query("allowed.test", 1, 0x0202));
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->back(), 0xAB);  // the upstream's answer
    // Two names were asked but one query arrived upstream, so the blocked name was answered
    // without being forwarded.
    ASSERT_EQ(upstream.queries().size(), 1u);

    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(service.err(), "");
    expect_in_order(service.out(), {" INFO Ctrl+C recebido\n", " INFO encerrando o serviço\n",
                                    " INFO serviço encerrado\n"});
    // The stop may neither add, remove nor rewrite a file in the data folder, the spool included.
    EXPECT_EQ(files_under(data()), before);
}

TEST_F(StartupTest, ABusyPortLeavesTheProxyDownAndTheRestRunning) {
    // This socket stays open until the test ends, so the address given to the service as
    // dns_listen is taken for its whole run.
    auto busy = Socket::udp(AF_INET);
    busy.bind(loopback());
    const auto taken = *busy.local_address();
    std::filesystem::create_directories(data());
    write_file(data() / "config.json", "{\"dns_listen\": \"" + taken.to_string() +
                                           "\", \"dns_upstream_primary\": \"127.0.0.1:9\", "
                                           "\"dns_upstream_secondary\": \"127.0.0.1:9\", \"manage_system_dns\": false, "
                                           "\"watchdog_secs\": 3600}");

    ServiceProcess service({"console"}, env());
    ASSERT_TRUE(service.wait_for_output("serviço iniciado")) << service.out() << service.err();
    const std::string log = service.out();
    EXPECT_NE(log.find("ERROR proxy DNS não subiu (porta 53 já em uso?); desfazendo a fixação de DNS para não deixar a "
                       "máquina sem resolução de nomes error="),
              std::string::npos)
        << log;
    // The first test logs this line even with system DNS management turned off, so its absence
    // here shows that the step was skipped because the proxy is down.
    EXPECT_EQ(log.find("DNS do sistema apontado para o proxy local"), std::string::npos);
    // The filters are still applied, so the failed proxy did not cut the start short.
    EXPECT_NE(log.find("filtros WFP aplicados na inicialização"), std::string::npos);
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

TEST_F(StartupTest, InterruptedWorkIsPutRightAndItsLeftoversSweptAtStart) {
    namespace fs = std::filesystem;
    std::filesystem::create_directories(data());
    write_file(data() / "config.json", loopback_config());
    const std::string old_list = "old.example\n";
    {
        auto store = murvello_service::rules::categories::CategoryStore::load(data());
        write_file(data() / "src.txt", old_list);
        // A real install gives the index the digest of the old list, which is what the start can
        // compare the two copies with.
        store->install("adult", "1", (data() / "src.txt").string(),
                       murvello_service::rules::store::sha256_hex(old_list));
        fs::remove(data() / "src.txt");
    }
    const fs::path lists = data() / "blocklists";
    // A kill between the rename of a new list and the index write: the old list
    // survives only under its second name.
    fs::rename(lists / "adult.txt", lists / "adult.4242.3.previous");
    // The new content now has the listed name while the index still describes the old one. The
    // start has to put the old list back, not reject the category.
    write_file(lists / "adult.txt", "new.example\n");
    // Leftovers of other categories: an unfinished incoming list and a previous copy with no
    // current list beside it. Both must be swept, not restored.
    write_file(lists / "news.4242.1.incoming", "half a list");
    write_file(lists / "gambling.17.0.previous", "x");
    write_file(data() / ".blocklist-0123456789abcdef0123456789abcdef.staging", "copy");
    // Shares the .staging ending but not the .blocklist- beginning, so a sweep that looked at the
    // ending alone would delete it.
    write_file(data() / "keep.staging", "not ours");

    ServiceProcess service({"console"}, env());
    ASSERT_TRUE(service.wait_for_output("serviço iniciado")) << service.out() << service.err();
    // A rejection in the log would mean the digest was checked before the old list was back in
    // place.
    EXPECT_EQ(service.out().find("artefato de blocklist rejeitado"), std::string::npos) << service.out();
    EXPECT_EQ(read_file(lists / "adult.txt"), old_list);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(lists)) names.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before the comparison. The
    // exact list also proves that no leftover remains.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"adult.txt", "index.json"}));
    EXPECT_FALSE(fs::exists(data() / ".blocklist-0123456789abcdef0123456789abcdef.staging"));
    EXPECT_TRUE(fs::exists(data() / "keep.staging"));
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

TEST_F(StartupTest, AFolderThatCannotBeCreatedFailsTheStart) {
    // A regular file already has the folder's name, so the folder cannot be created, whatever
    // rights the test runs with.
    write_file(data(), "a file where the data folder should be");
    const auto r = run_program({"--console"}, env());
    EXPECT_EQ(r.exit_code, 1);
    // Position 0 makes this a prefix test: the error output must begin with the message.
    EXPECT_EQ(r.err.rfind("Erro: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("serviço iniciado"), std::string::npos);
}

// The app reads the version the service holds to decide whether its merge
// must go again: a restarted service must not answer before its stored set
// is back, or the app applies the same merge once more.
TEST_F(StartupTest, TheFirstStateAnsweredAfterARestartHoldsTheStoredSet) {
    std::filesystem::create_directories(data());
    write_file(data() / "config.json", loopback_config());
    write_file(data() / "ruleset.json",
               read_file(std::filesystem::path(murvello_test::serviceTestDir) / "fixtures/ruleset/personal-full.stored.json"));
    auto e = env();
    // The test process is itself the client on the pipe, so its own executable, read from
    // /proc/self/exe, is put in the list of allowed clients.
    e["MURVELLO_ALLOWED_CLIENTS"] = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto pipe = root.path() / "pipe" / "murvello";

    ServiceProcess service({"--console"}, e);
    std::optional<nlohmann::json> first;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Stops early if the service has exited, so a failed start is reported at once and not after
    // the full minute.
    while (!first && !service.exited() && std::chrono::steady_clock::now() < until) {
        try {
            // Connects from the first moment and retries when the pipe client reports an error.
            // The short pause between tries helps to catch an answer given too early.
            auto client = murvello_service::ipc::pipe_client::connect(pipe);
            // The first answer is kept as it is. Asking again until a ruleset appeared would hide
            // the very case this test is for.
            first = client.request("get_state", nlohmann::json::object());
        } catch (const murvello_service::ipc::pipe_client::PipeClientError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(first) << "no state answered on the pipe within a minute\n" << service.out() << service.err();
    ASSERT_TRUE((*first)["ruleset"].is_object()) << first->dump();
    // Version 12 comes from the stored file written above, so the state was restored from disk and
    // is not an empty default.
    EXPECT_EQ((*first)["ruleset"]["version"], 12);
    EXPECT_EQ((*first)["enforcing"], true);
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

}  // namespace
