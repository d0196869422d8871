#include "logging.h"

#include "config.h"
#include "log_capture.h"
#include "test_support.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace murvello_service;
using logging::Level;
using murvello_test::LogCapture;
using murvello_test::read_file;
using murvello_test::TempDir;
using murvello_test::write_file;
using testing::HasSubstr;

TEST(LogLine, LayoutOfTimeLevelMessageAndFields) {
    using namespace std::chrono;
    const auto when = sys_days{year{2026} / 12 / 14} + hours(13) + minutes(2) + seconds(3) + microseconds(42);
    EXPECT_EQ(logging::format_line(when, Level::info, "servidor de pipe iniciado",
                                   {{"pipe", "\\\\.\\pipe\\murvello"},
                                    {"error", logging::display("acesso negado (os error 5)")},
                                    {"quantidade", 512},
                                    {"ativo", true},
                                    {"texto", "linha\n\"aspas\"\t\x01"}}),
              "2026-12-14T13:02:03.000042Z  INFO servidor de pipe iniciado pipe=\"\\\\\\\\.\\\\pipe\\\\murvello\" "
              "error=acesso negado (os error 5) quantidade=512 ativo=true texto=\"linha\\n\\\"aspas\\\"\\t\\u{1}\"");

    const std::vector<std::pair<Level, const char*>> levels = {
        {Level::trace, "TRACE"}, {Level::debug, "DEBUG"}, {Level::info, " INFO"}, {Level::warn, " WARN"}, {Level::error, "ERROR"}};
    for (const auto& [level, column] : levels) {
        EXPECT_EQ(logging::format_line(sys_days{year{1970} / 1 / 1}, level, "m", {}),
                  std::string("1970-01-01T00:00:00.000000Z ") + column + " m");
    }
}

TEST(LogFilter, DirectivesChooseByLevelAndTarget) {
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"info", Level::info, "murvello_service::config", true},
        {"info", Level::debug, "murvello_service::config", false},
        {"debug", Level::debug, "murvello_service::wfp", true},
        {"murvello_service::dns_proxy=debug", Level::debug, "murvello_service::dns_proxy", true},
        {"murvello_service::dns_proxy=debug", Level::debug, "murvello_service::dns_proxy::tcp", true},
        {"murvello_service::dns_proxy=debug", Level::error, "murvello_service::paths", false},
        {"warn,murvello_service::ipc=trace", Level::trace, "murvello_service::ipc::unlock", true},
        {"warn,murvello_service::ipc=trace", Level::info, "murvello_service::state", false},
        {"trace,murvello_service::state=off", Level::error, "murvello_service::state", false},
        {"off", Level::error, "murvello_service::state", false},
        {" ERROR ", Level::error, "murvello_service::state", true},
        {"", Level::info, "murvello_service::state", true},
        {"", Level::debug, "murvello_service::state", false},
    };
    for (const auto& c : cases) {
        const auto f = logging::Filter::parse(c.filter);
        ASSERT_TRUE(f) << c.filter;
        EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
    }
    for (const char* invalid : {"verbose", "info,bogus", "murvello_service::x=loud", "=debug", "info,a b=debug"}) {
        EXPECT_FALSE(logging::Filter::parse(invalid)) << invalid;
    }
}

TEST(LogEvents, DroppedWhenFilteredOut) {
    LogCapture log("murvello_service::dns_proxy=debug");
    logging::debug("murvello_service::dns_proxy", "consulta recebida", {{"nome", "a.example"}});
    logging::error("murvello_service::config", "fora do filtro");
    EXPECT_THAT(log.text(), testing::MatchesRegex("[0-9T:.Z-]+ DEBUG consulta recebida nome=\"a.example\"\n"));
}

// init_logging installs process-wide state once, so each case runs in a child.
TEST(InitLogging, AppendsToServiceLogInTheLogsFolder) {
    TempDir dir;
    write_file(dir / "logs" / "service.log", "linha anterior\n");
    EXPECT_EXIT(
        {
            auto cfg = config::ServiceConfig::defaults(dir.path());
            cfg.log_level = "murvello_service::dns_proxy=debug";
            logging::init_logging(cfg, false);
            logging::init_logging(config::ServiceConfig::defaults(dir / "outro"), false);  // dropped
            logging::debug("murvello_service::dns_proxy", "registrado");
            logging::info("murvello_service::config", "filtrado");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    const auto text = read_file(dir / "logs" / "service.log");
    EXPECT_THAT(text, testing::MatchesRegex("linha anterior\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{6}Z DEBUG registrado\n"));
    EXPECT_FALSE(fs::exists(dir / "outro"));
}

TEST(InitLogging, CreatesMissingLogsFolderAndFallsBackToStandardOutput) {
    TempDir dir;
    EXPECT_EXIT(
        {
            logging::init_logging(config::ServiceConfig::defaults(dir / "novo"), false);
            logging::info("murvello_service::state", "ok");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_THAT(read_file(dir / "novo" / "logs" / "service.log"), HasSubstr(" INFO ok\n"));

    fs::create_directories(dir / "ruim" / "logs" / "service.log");  // cannot be opened as a file
    EXPECT_EXIT(
        {
            const int out = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            logging::init_logging(config::ServiceConfig::defaults(dir / "ruim"), false);
            logging::warn("murvello_service::state", "para a saída padrão");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "não foi possível abrir " + (dir / "ruim" / "logs" / "service.log").string() + ": Is a directory");
    EXPECT_THAT(read_file(dir / "stdout.txt"), HasSubstr(" WARN para a saída padrão\n"));
}

TEST(InitLogging, ConsoleWritesOnlyToStandardOutputWithInvalidFilterAsInfo) {
    TempDir dir;
    EXPECT_EXIT(
        {
            const int out = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            auto cfg = config::ServiceConfig::defaults(dir / "dados");
            cfg.log_level = "info,nonsense";
            logging::init_logging(cfg, true);
            logging::info("murvello_service::service", "modo console (--console): Ctrl+C encerra");
            logging::debug("murvello_service::service", "não aparece");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_THAT(read_file(dir / "stdout.txt"),
                testing::MatchesRegex("[0-9T:.Z-]+  INFO modo console \\(--console\\): Ctrl\\+C encerra\n"));
    EXPECT_FALSE(fs::exists(dir / "dados"));
}
