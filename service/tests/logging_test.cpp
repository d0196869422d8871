/*
 * Follows a log event from call to file: a Filter decides by level and target whether it passes,
 * format_line turns it into one line of text, and a LogFile folds repeats and rotates the file by
 * size. The first tests use the formatter and filter directly or capture the output in process.
 * The InitLogging tests set up the real logging in a child process, and the parent then reads the
 * files it left. The LogFile tests build writers with small limits and a clock moved by hand, so
 * periods pass without waiting.
 */
#include "base/logging.h"
#include "base/log_file.h"

#include "base/config.h"
#include "log_capture.h"
#include "test_support.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;
using namespace murvello_service;
using logging::Level;
using murvello_test::LogCapture;
using murvello_test::read_file;
using murvello_test::TempDir;
using murvello_test::write_file;
using ::testing::HasSubstr;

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

    // Level names are right-aligned to five characters, so the four-letter ones carry a leading
    // space. That is why expectations further down look for " INFO" and " WARN".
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
    // A bare level is the default for all targets; target=level covers that target and those
    // nested under it, and beats the default. With just a target directive, other targets are off
    // even for errors. Case and outer spaces don't matter, and an empty filter means info.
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
        // An assertion, since the next line dereferences the parsed filter.
        ASSERT_TRUE(f) << c.filter;
        EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
    }
    // One bad part rejects the whole filter, as "info,bogus" shows, rather than being skipped.
    for (const char* invalid : {"verbose", "info,bogus", "murvello_service::x=loud", "=debug", "info,a b=debug"}) {
        EXPECT_FALSE(logging::Filter::parse(invalid)) << invalid;
    }
}

TEST(LogEvents, DroppedWhenFilteredOut) {
    LogCapture log("murvello_service::dns_proxy=debug");
    logging::debug("murvello_service::dns_proxy", "consulta recebida", {{"nome", "a.example"}});
    logging::error("murvello_service::config", "fora do filtro");
    // The pattern has to match the entire text, so a second line would fail it. The error event is
    // dropped in spite of its higher level because its target has no directive.
    EXPECT_THAT(log.text(), ::testing::MatchesRegex("[0-9T:.Z-]+ DEBUG consulta recebida nome=\"a.example\"\n"));
}

// init_logging installs process-wide state once, so each case runs in a child.
TEST(InitLogging, AppendsToServiceLogInTheLogsFolder) {
    TempDir dir;
    // An earlier line shows that the file is appended to, not truncated.
    write_file(dir / "logs" / "service.log", "linha anterior\n");
    // The child ends with std::exit, which doesn't run the destructors of local objects, so it
    // doesn't tear down dir and the parent can read the file afterwards. The empty last argument
    // accepts whatever the child writes to standard error.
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
        ::testing::ExitedWithCode(0), "");
    const auto text = read_file(dir / "logs" / "service.log");
    EXPECT_THAT(text, ::testing::MatchesRegex("linha anterior\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{6}Z DEBUG registrado\n"));
    // The second init_logging call named this folder; had it taken effect, the folder would exist.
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
        ::testing::ExitedWithCode(0), "");
    EXPECT_THAT(read_file(dir / "novo" / "logs" / "service.log"), HasSubstr(" INFO ok\n"));

    fs::create_directories(dir / "ruim" / "logs" / "service.log");  // cannot be opened as a file
    // File descriptor 1 is redirected to a file, since the parent can't otherwise read the child's
    // standard output. The last argument is matched against standard error: the failure to open
    // the log goes there, while the log lines themselves go to standard output.
    EXPECT_EXIT(
        {
            const int out = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            logging::init_logging(config::ServiceConfig::defaults(dir / "ruim"), false);
            logging::warn("murvello_service::state", "para a saída padrão");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "não foi possível abrir " + (dir / "ruim" / "logs" / "service.log").string() + ": Is a directory");
    EXPECT_THAT(read_file(dir / "stdout.txt"), HasSubstr(" WARN para a saída padrão\n"));
}

TEST(InitLogging, ConsoleWritesOnlyToStandardOutputWithInvalidFilterAsInfo) {
    TempDir dir;
    // The bad part makes the whole filter invalid, so the level falls back to info: the info line
    // appears and the debug line doesn't.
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
        ::testing::ExitedWithCode(0), "");
    // Two spaces follow the time: the separator and the padding of INFO. The full match also rules
    // out any further line.
    EXPECT_THAT(read_file(dir / "stdout.txt"),
                ::testing::MatchesRegex("[0-9T:.Z-]+  INFO modo console \\(--console\\): Ctrl\\+C encerra\n"));
    // Console mode doesn't even create the data folder.
    EXPECT_FALSE(fs::exists(dir / "dados"));
}

// Every tamper kind shares one message: a flood of refused clients must not
// fold away the line of another kind that follows it.
TEST(InitLogging, RepeatedLinesFoldByMessageAndKind) {
    TempDir dir;
    EXPECT_EXIT(
        {
            logging::init_logging(config::ServiceConfig::defaults(dir.path()), false);
            for (int i = 0; i < 30; ++i) {
                // The 30 events differ just in pid, which isn't part of the fold key; message and
                // kind are. They therefore share one count, and the uninstall attempt below starts
                // its own.
                logging::warn("murvello_service::events", "evento de adulteração detectado",
                              {{std::string(logging::kKindField), "unauthorized_pipe_client"}, {"pid", i}});
            }
            logging::warn("murvello_service::events", "evento de adulteração detectado",
                          {{std::string(logging::kKindField), "uninstall_attempt"}});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto text = read_file(dir / "logs" / "service.log");
    std::size_t refused = 0;
    // Including pid= in the search text limits the count to the events themselves. Ten is the
    // number of lines written per period with the default limits; the other 20 are folded.
    for (auto at = text.find("tipo=\"unauthorized_pipe_client\" pid="); at != std::string::npos;
         at = text.find("tipo=\"unauthorized_pipe_client\" pid=", at + 1)) {
        ++refused;
    }
    EXPECT_EQ(refused, 10u) << text;
    EXPECT_THAT(text, HasSubstr(" WARN evento de adulteração detectado tipo=\"uninstall_attempt\"\n"));
}

namespace {

// The returned function holds a pointer to this object, so a FakeTime must stay in place and
// outlive each LogFile that uses it; the tests declare it first. Changing now moves the time for
// all of them at once.
struct FakeTime {
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15};
    logging::LogFile::Clock clock() {
        return [this] { return now; };
    }
};

// Cuts each line after its first space, which ends the timestamp; the padding of the level stays,
// hence the leading space in the expected lines. A line without a space is kept whole, because
// npos + 1 wraps to 0. A missing file gives an empty list.
std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> out;
    std::istringstream in(fs::exists(path) ? read_file(path) : "");
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));  // without the time
    return out;
}

}  // namespace

// A message logged in a loop is written a few times per period, then counted.
TEST(LogFile, RepeatedMessagesAreFoldedIntoACountPerPeriod) {
    TempDir dir;
    FakeTime time;
    const auto path = dir / "service.log";
    {
        // 1 << 20 bytes is far more than this test writes, so rotation can't disturb the folding
        // of two lines per 60 seconds.
        logging::LogFile file(path, {.max_bytes = 1 << 20, .kept = 3, .fold_period = std::chrono::seconds(60),
                                     .lines_per_period = 2},
                              time.clock());
        // The message is passed apart from the formatted line because folding goes by the message:
        // the lines differ in pid and would never count as repeats.
        auto refused = [&](int pid) {
            file.write(Level::warn, "cliente recusado",
                       logging::format_line(time.now, Level::warn, "cliente recusado", {{"pid", pid}}));
        };
        for (int pid = 1; pid <= 5; ++pid) refused(pid);
        file.write(Level::info, "outra", logging::format_line(time.now, Level::info, "outra", {}));
        // 61 seconds is just past the 60-second period, so the next repeat opens a new one.
        time.now += std::chrono::seconds(61);
        refused(6);  // a new period: the count of the last one first
        refused(7);
        refused(8);
    }  // closing writes the count still pending
    // Of pids 1 to 5 two are written and three counted, and that count comes out before pid 6, 61
    // seconds after the period began. Pid 8 is the third line of the new period, so closing writes
    // a count of 1, with 0 seconds because the clock hasn't moved. The other message isn't held
    // back by the full count.
    EXPECT_EQ(lines_of(path), (std::vector<std::string>{
                                  " WARN cliente recusado pid=1",
                                  " WARN cliente recusado pid=2",
                                  " INFO outra",
                                  " WARN linhas repetidas omitidas mensagem=\"cliente recusado\" vezes=3 segundos=61",
                                  " WARN cliente recusado pid=6",
                                  " WARN cliente recusado pid=7",
                                  " WARN linhas repetidas omitidas mensagem=\"cliente recusado\" vezes=1 segundos=0",
                              }));
}

// The file rotates at its size, keeping three older ones; a second writer
// (the watchdog process) follows the rotation instead of writing to the old file.
TEST(LogFile, RotatesAtItsSizeKeepingThreeOlderFilesAndOtherWritersFollow) {
    TempDir dir;
    FakeTime time;
    const auto path = dir / "service.log";
    // The limit of 1000 lines per period is above the 100 written, so nothing is folded even
    // though they all share one message and the clock stands still.
    const logging::LogFileLimits limits{.max_bytes = 1000, .kept = 3, .fold_period = std::chrono::seconds(60),
                                        .lines_per_period = 1000};
    // Two objects open on the same path play the two processes. They write in turn, so after one
    // of them rotates the file the other soon has to notice.
    logging::LogFile service(path, limits, time.clock());
    logging::LogFile watchdog(path, limits, time.clock());
    const int count = 100;
    for (int i = 0; i < count; ++i) {
        auto& writer = i % 2 == 0 ? service : watchdog;
        const std::string message = "linha";
        writer.write(Level::info, message,
                     logging::format_line(time.now, Level::info, message, {{"n", i}, {"texto", std::string(20, 'x')}}));
    }
    std::vector<std::string> all;
    // Oldest file first, so that the lines collected in all are in the order they were written.
    for (const auto& p : {fs::path(path.string() + ".3"), fs::path(path.string() + ".2"),
                          fs::path(path.string() + ".1"), path}) {
        ASSERT_TRUE(fs::exists(p)) << p;
        // Rotation has to happen before a line would cross the limit. A line with a two-digit n
        // takes 74 bytes with its newline, so 13 lines (962 bytes) fit and a fourteenth would make
        // 1036.
        EXPECT_LE(fs::file_size(p), limits.max_bytes) << p;
        for (auto& l : lines_of(p)) all.push_back(l);
    }
    EXPECT_FALSE(fs::exists(path.string() + ".4"));
    // With no lines the loop below would pass without checking anything.
    ASSERT_FALSE(all.empty());
    // The newest lines, whole and in order, with none lost between the files.
    for (std::size_t k = 0; k < all.size(); ++k) {
        // The last line collected must be n=99, so the first is 100 minus the number of lines.
        // With 13 lines in each full file, the three older files hold 39 and the current one 9: 48
        // in all, starting at n=52.
        const int n = count - static_cast<int>(all.size()) + static_cast<int>(k);
        EXPECT_EQ(all[k], " INFO linha n=" + std::to_string(n) + " texto=\"" + std::string(20, 'x') + "\"") << k;
    }
}
