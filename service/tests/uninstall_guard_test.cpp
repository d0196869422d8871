// Every outcome of `uninstall-guard`, with the service stopped (decided from
// the data files) and running (asked over the pipe).

#include "test_paths.h"
#include "ipc/unlock.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using namespace murvello_test;
using nlohmann::json;

// The one PIN that matches verifier_file(); the tests for a wrong PIN must pass some other string.
constexpr const char* kPin = "246810";

// Hashing is slow on purpose: one verifier for the whole suite.
const std::string& verifier_file() {
    // The static is filled on the first call and reused, so the time stored with the hash is that
    // of the first call, not of the test that writes the file.
    static const std::string text = murvello_service::ipc::unlock::write_stored_pin(
        {murvello_service::ipc::unlock::hash_pin(kPin), std::chrono::system_clock::now()});
    return text;
}

std::string service_fixture(const std::string& name) {
    return read_file(std::filesystem::path(murvello_test::serviceTestDir) / "fixtures" / "ruleset" / name);
}

// Parses one JSON document per line. A final newline adds no entry, and a blank or cut-off line
// makes json::parse throw, so a damaged spool fails the test instead of giving a shorter list.
std::vector<json> spool_lines(const std::filesystem::path& file) {
    std::vector<json> out;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

// Gives each test two fresh temporary folders and builds the guard's environment from them. Test
// and guard meet only through files under data(): the test plants pin.json or ruleset.json, runs
// the guard, then checks the exit code, both output streams and the spool.
class UninstallGuardTest : public ::testing::Test {
protected:
    TempDir root;
    TempDir program_data;
    std::filesystem::path data() const { return program_data.path() / "Murvello"; }
    std::filesystem::path spool() const { return data() / "sync-spool.ndjson"; }
    EnvChanges env() const { return isolated_env(root.path(), program_data.path()); }

    // Checks the whole offline record. It wants exactly one line, so it must be called before a
    // second guard run in the same test. The ASSERT protects lines[0], but it leaves only this
    // helper and the calling test goes on.
    void expect_one_spooled(const std::string& outcome) {
        const auto lines = spool_lines(spool());
        ASSERT_EQ(lines.size(), 1u);
        const json& item = lines[0];
        EXPECT_EQ(item["kind"], "tamper");
        EXPECT_EQ(item["tamper_kind"], "uninstall_attempt");
        EXPECT_EQ(item["detail"], (json{{"outcome", outcome}, {"source", "uninstaller_offline"}}));
        // A version 4 UUID in text form: groups of 8-4-4-4-12 digits with hyphens make 36
        // characters, and index 14 opens the third group, where the version digit stands.
        EXPECT_EQ(item["id"].get<std::string>().size(), 36u);
        EXPECT_EQ(item["id"].get<std::string>()[14], '4');
        EXPECT_TRUE(item["occurred_at"].is_string());
        // Members in the record's own order.
        const std::string raw = read_file(spool());
        // Order is checked on the raw text because nlohmann::json sorts object keys, so parsing
        // would lose it. rfind from position 0 can match only at the start.
        EXPECT_EQ(raw.rfind("{\"kind\":\"tamper\",\"id\":\"", 0), 0u) << raw;
        EXPECT_LT(raw.find("\"occurred_at\""), raw.find("\"tamper_kind\""));
        EXPECT_LT(raw.find("\"tamper_kind\""), raw.find("\"detail\""));
    }
};

// With neither a PIN file nor a ruleset on disk the guard allows removal with exit 0. The spool
// must not exist at all, not even as an empty file.
TEST_F(UninstallGuardTest, OfflineWithoutAnyPinAllowsRemovalAndReportsNothing) {
    const auto r = run_program({"uninstall-guard"}, env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Remoção permitida: nenhum PIN configurado.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(spool()));
}

// A missing PIN is an answer, not an error: exit 1 with the text on stdout and nothing on stderr.
// The attempt is still spooled.
TEST_F(UninstallGuardTest, OfflineWithAPersonalPinAndNoneGivenRequiresIt) {
    write_file(data() / "pin.json", verifier_file());
    const auto r = run_program({"uninstall-guard"}, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Este dispositivo exige o PIN parental para ser desinstalado.\n");
    EXPECT_EQ(r.err, "");
    expect_one_spooled("pin_required");
}

TEST_F(UninstallGuardTest, OfflineRightPinIsAccepted) {
    write_file(data() / "pin.json", verifier_file());
    const auto r = run_program({"uninstall-guard", "--pin", kPin}, env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "PIN conferido. Remoção permitida.\n");
    EXPECT_EQ(r.err, "");
    expect_one_spooled("pin_accepted");
}

// A refused PIN exits 2 with the reason on stderr and nothing on stdout. In the last case only
// ruleset.json is written, so even kPin is refused, as there is no pin.json to check it against.
TEST_F(UninstallGuardTest, OfflineRefusalsCarryTheCheckText) {
    struct Case {
        bool verifier;
        bool parental_document;
        std::string pin;
        std::string reason;
    };
    // The limit is 128 bytes, so 129 digits is one too many and gets its own text instead of the
    // mismatch text.
    const std::vector<Case> cases = {
        {true, false, "999999", "prova de desbloqueio inválida"},
        {true, false, "", "prova de desbloqueio inválida"},  // an empty PIN is a PIN
        {true, false, std::string(129, '1'), "PIN longo demais (máximo de 128 bytes)"},
        {false, true, kPin, "nenhum PIN configurado neste dispositivo"},
    };
    for (const auto& c : cases) {
        // Each case needs its own data folder. A spool left by the case before would break the
        // one-line check, and a leftover pin.json would give the last case a verifier.
        TempDir pd;
        const auto dir = pd.path() / "Murvello";
        std::filesystem::create_directories(dir);
        if (c.verifier) write_file(dir / "pin.json", verifier_file());
        if (c.parental_document) write_file(dir / "ruleset.json", service_fixture("parental-with-pin.stored.json"));
        const auto r = run_program({"uninstall-guard", "--pin", c.pin}, isolated_env(root.path(), pd.path()));
        EXPECT_EQ(r.exit_code, 2) << c.reason;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "PIN recusado: " + c.reason + "\n");
        const auto lines = spool_lines(dir / "sync-spool.ndjson");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["detail"]["outcome"], "pin_rejected");
    }
}

// `--pin` with no value after it counts as no PIN given, so the exit code is 1. An empty string as
// the value is a wrong PIN and exits 2.
TEST_F(UninstallGuardTest, OfflineParentalDocumentWithoutPinRequiresOne) {
    write_file(data() / "ruleset.json", service_fixture("parental-with-pin.stored.json"));
    const auto r = run_program({"uninstall-guard", "--pin"}, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Este dispositivo exige o PIN parental para ser desinstalado.\n");
}

// The document is cut off, so the guard cannot tell whether the device is supervised. It then
// refuses with exit 3 even though a PIN was given, and the message names both failures, the pipe's
// and the document's.
TEST_F(UninstallGuardTest, OfflineUnreadableDocumentIsUnverifiable) {
    write_file(data() / "ruleset.json", "{\"schema_version\": 2,");
    const auto r = run_program({"uninstall-guard", "--pin", kPin}, env());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    // The system's and the parser's own error texts sit between the fixed parts, so head, middle
    // and tail are matched separately.
    const std::string head =
        "Não foi possível verificar se este dispositivo é supervisionado (serviço não respondeu (não foi possível "
        "falar com o serviço pelo pipe \\\\.\\pipe\\murvello: ";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_NE(r.err.find(". O serviço Murvello está rodando?) e o documento em disco não pôde ser interpretado (JSON "
                         "inválido: "),
              std::string::npos)
        << r.err;
    const std::string tail = "). A desinstalação não pode prosseguir: inicie o serviço Murvello e tente de novo.\n";
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    expect_one_spooled("unverifiable");

    // Content that is not UTF-8 is a read failure, not a parse failure.
    write_file(data() / "ruleset.json", "\xff\xfe");
    // No PIN is given this time, and the exit code is still 3, not 1: an unreadable document is
    // settled before the question of a PIN.
    const auto r2 = run_program({"uninstall-guard"}, env());
    EXPECT_EQ(r2.exit_code, 3);
    EXPECT_NE(r2.err.find(") e " + (data() / "ruleset.json").string() + " não pôde ser lido ("), std::string::npos)
        << r2.err;
}

// The decision stands when the attempt cannot be recorded. Exit code and stdout are those of the
// normal PIN-required case, and only stderr gains a warning.
TEST_F(UninstallGuardTest, OfflineSpoolFailureIsAWarningOnly) {
    write_file(data() / "pin.json", verifier_file());
    std::filesystem::create_directories(spool());  // a folder where the file should be
    const auto r = run_program({"uninstall-guard"}, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Este dispositivo exige o PIN parental para ser desinstalado.\n");
    EXPECT_EQ(r.err.rfind("Aviso: não foi possível guardar a tentativa de desinstalar (", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 3), ").\n");
}

// The service runs in console mode on the same data folder.
class UninstallGuardOnlineTest : public UninstallGuardTest {
protected:
    // Writes config.json before the process starts, and returns only after waiting for the
    // start-up line. Without that wait the guard could run too early and decide from the files. A
    // test that needs pin.json writes it before calling this.
    std::unique_ptr<ServiceProcess> start_service() {
        write_file(data() / "config.json", loopback_config());
        auto e = env();
        // Set only in the service's copy of the environment. It names the same folder that the
        // guard's runs use.
        e["MURVELLO_DATA_DIR"] = data().string();
        auto p = std::make_unique<ServiceProcess>(std::vector<std::string>{"--console"}, e);
        EXPECT_TRUE(p->wait_for_output("serviço iniciado")) << p->out() << p->err();
        return p;
    }
    // Waits for the process to end, so the tests read its log afterwards, when nothing more can be
    // added to it.
    static void stop(ServiceProcess& p) {
        p.signal(SIGINT);
        EXPECT_EQ(p.wait(), 0);
    }
};

TEST_F(UninstallGuardOnlineTest, NoPinNoParentalSetAllowsWithoutReporting) {
    auto service = start_service();
    const auto r = run_program({"uninstall-guard"}, env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Remoção permitida: nenhum PIN configurado.\n");
    stop(*service);
    EXPECT_EQ(service->out().find("uninstall_attempt"), std::string::npos);
    EXPECT_EQ(service->out().find("verify_pin"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(spool()));
}

// Three guard runs against one running service. A refusal here carries the service's error code,
// proof_invalid, in front of the text that the offline check gives alone.
TEST_F(UninstallGuardOnlineTest, PinOutcomesAreReportedToTheService) {
    write_file(data() / "pin.json", verifier_file());
    auto service = start_service();

    const auto required = run_program({"uninstall-guard"}, env());
    EXPECT_EQ(required.exit_code, 1);
    EXPECT_EQ(required.out, "Este dispositivo exige o PIN parental para ser desinstalado.\n");
    EXPECT_EQ(required.err, "");

    const auto accepted = run_program({"uninstall-guard", "--pin", kPin}, env());
    EXPECT_EQ(accepted.exit_code, 0);
    EXPECT_EQ(accepted.out, "PIN conferido. Remoção permitida.\n");

    const auto refused = run_program({"uninstall-guard", "--pin", "000000"}, env());
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "PIN recusado: o serviço recusou a requisição (proof_invalid): prova de desbloqueio inválida\n");

    stop(*service);
    const std::string log = service->out();
    for (const char* outcome : {"pin_required", "pin_accepted", "pin_rejected"}) {
        // The log holds the event as JSON inside a quoted string, so its quotes appear with a
        // backslash and the search text needs them too. The closing quote after uninstaller keeps
        // uninstaller_offline from matching.
        EXPECT_NE(log.find(std::string("\\\"outcome\\\":\\\"") + outcome + "\\\",\\\"source\\\":\\\"uninstaller\\\""),
                  std::string::npos)
            << outcome << "\n" << log;
    }
    // Reported to the service, so nothing was spooled by the guard (the
    // service itself keeps its pending events in the spool when it stops).
    if (std::filesystem::exists(spool())) {
        EXPECT_EQ(read_file(spool()).find("uninstaller_offline"), std::string::npos);
    }
}

}  // namespace
