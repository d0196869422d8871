/*
 * Checks how the service configuration is put together from built-in defaults, config.json and
 * environment variables, each overriding the one before. A file with any unacceptable part loses
 * all its values, while a bad environment value loses only itself. The fixture first unsets the
 * variables, then load() writes a config.json and reads it back through load_config. Captured log
 * text tells a file that could not be read (a warning) from one that could not be parsed (an
 * error). The ConfigRules tests call the value parsers directly, without file or environment.
 */
#include "base/config.h"

#include "log_capture.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fs = std::filesystem;
using namespace murvello_service;
using config::BlockResponse;
using config::SocketAddress;
using murvello_test::LogCapture;
using murvello_test::logged_text;
using murvello_test::ScopedEnv;
using murvello_test::TempDir;
using murvello_test::write_file;
using ::testing::HasSubstr;

namespace {

// A new variable that the configuration reads belongs in this list too; otherwise a value set on
// the developer's machine leaks into the tests.
const char* const kVariables[] = {
    "SUPABASE_URL",          "SUPABASE_ANON_KEY",         "DEVICE_TOKEN",
    "MURVELLO_HEARTBEAT_SECS", "MURVELLO_DNS_LISTEN",     "MURVELLO_DNS_UPSTREAM_PRIMARY",
    "MURVELLO_DNS_UPSTREAM_SECONDARY", "MURVELLO_DNS_BLOCK_RESPONSE", "MURVELLO_MANAGE_SYSTEM_DNS",
    "MURVELLO_BLOCK_QUIC",   "MURVELLO_APP_SEARCH_PATHS", "MURVELLO_ALLOWED_CLIENTS",
    "MURVELLO_WATCHDOG_SECS", "MURVELLO_LOG",            "MURVELLO_DEV_ALLOW_ANY_CLIENT",
};

// Every variable the configuration reads starts unset.
class ConfigTest : public ::testing::Test {
protected:
    ConfigTest() {
        // A null value unsets the variable. The guards live as long as the fixture, so a ScopedEnv
        // made inside a test body is created after them and destroyed before them.
        for (const char* name : kVariables) cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }

    // Replaces config.json on each call, so loops can try many contents in one folder. Variables
    // the test has set beforehand still apply.
    config::ServiceConfig load(const std::string& file_content) {
        write_file(dir_ / "config.json", file_content);
        return config::load_config(dir_.path());
    }

    TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// The text must be a valid address, because the parse result is dereferenced unchecked.
SocketAddress addr(const char* text) { return *SocketAddress::parse(text); }

// Also serves as proof that a refused file left nothing behind: a file with heartbeat_secs 600
// must still end up at 300. The data folder is not compared, since it differs from test to test.
void expect_defaults(const config::ServiceConfig& c) {
    EXPECT_EQ(c.heartbeat_secs.count(), 300);
    EXPECT_EQ(c.watchdog_secs.count(), 15);
    EXPECT_EQ(c.dns_listen.to_string(), "127.0.0.1:53");
    EXPECT_EQ(c.dns_upstream_primary.to_string(), "1.1.1.3:53");
    EXPECT_EQ(c.dns_upstream_secondary.to_string(), "1.0.0.3:53");
    EXPECT_EQ(c.dns_block_response, BlockResponse::nxdomain);
    EXPECT_TRUE(c.manage_system_dns);
    EXPECT_TRUE(c.block_quic);
    EXPECT_TRUE(c.app_search_paths.empty());
    EXPECT_TRUE(c.allowed_client_paths.empty());
    EXPECT_EQ(c.log_level, "info");
    EXPECT_FALSE(c.supabase_url);
    EXPECT_FALSE(c.supabase_anon_key);
    EXPECT_FALSE(c.device_token);
    EXPECT_FALSE(c.dev_allow_any_client);
}

}  // namespace

TEST_F(ConfigTest, NoFileAndNoEnvironmentGivesDefaultsSilently) {
    LogCapture log;
    const auto c = config::load_config(dir_.path());
    expect_defaults(c);
    EXPECT_EQ(c.data_dir, dir_.path());
    EXPECT_EQ(log.text(), "");
    // Loading only reads; it must not create a file with the defaults.
    EXPECT_FALSE(fs::exists(dir_ / "config.json"));
}

TEST_F(ConfigTest, ReadsEveryKeyOfTheFile) {
    // Each value differs from its default or needs normalising, so a key that is not read shows
    // up. The repeated unknown key, and the repeated key inside it, must not count as errors: the
    // duplicate rule covers known keys only.
    const auto c = load(R"({
  "supabase_url": "  https://x.supabase.co\n",
  "supabase_anon_key": "chave",
  "device_token": "   ",
  "heartbeat_secs": 600,
  "dns_listen": "127.0.0.2:5353",
  "dns_upstream_primary": "9.9.9.9",
  "dns_upstream_secondary": "[2620:fe::fe]:5300",
  "dns_block_response": "  ZeroIP ",
  "manage_system_dns": false,
  "block_quic": false,
  "app_search_paths": ["C:\\Jogos", "", " x "],
  "allowed_client_paths": ["/opt/m/murvello"],
  "watchdog_secs": 30,
  "log_level": " debug",
  "unknown_key": {"ignored": [1, 2], "ignored": 3},
  "unknown_key": null
})");
    EXPECT_EQ(c.supabase_url, "https://x.supabase.co");
    EXPECT_EQ(c.supabase_anon_key, "chave");
    EXPECT_FALSE(c.device_token);  // only spaces: absent
    EXPECT_EQ(c.heartbeat_secs.count(), 600);
    EXPECT_EQ(c.dns_listen.to_string(), "127.0.0.2:5353");
    // An address without a port gets port 53.
    EXPECT_EQ(c.dns_upstream_primary.to_string(), "9.9.9.9:53");
    EXPECT_EQ(c.dns_upstream_secondary.to_string(), "[2620:fe::fe]:5300");
    // The mode is trimmed and compared without regard to letter case.
    EXPECT_EQ(c.dns_block_response, BlockResponse::zero_ip);
    EXPECT_FALSE(c.manage_system_dns);
    EXPECT_FALSE(c.block_quic);
    // Paths from the file are kept as written, including the empty entry and the spaces around
    // "x". Lists from the environment are trimmed and lose their blank entries.
    EXPECT_EQ(c.app_search_paths, (std::vector<fs::path>{"C:\\Jogos", "", " x "}));
    EXPECT_EQ(c.allowed_client_paths, (std::vector<fs::path>{"/opt/m/murvello"}));
    EXPECT_EQ(c.watchdog_secs.count(), 30);
    EXPECT_EQ(c.log_level, " debug");  // taken as written
}

TEST_F(ConfigTest, ArrayFormHoldsTheValuesInKeyOrder) {
    // Positions stand for keys, in the order of the object in the test above. The array may stop
    // early: the five values reach dns_listen, and the remaining keys, such as watchdog_secs, keep
    // their defaults.
    const auto c = load(R"(["u", "k", null, 45, "127.0.0.9"])");
    EXPECT_EQ(c.supabase_url, "u");
    EXPECT_EQ(c.supabase_anon_key, "k");
    EXPECT_FALSE(c.device_token);
    EXPECT_EQ(c.heartbeat_secs.count(), 45);
    EXPECT_EQ(c.dns_listen.to_string(), "127.0.0.9:53");
    EXPECT_EQ(c.watchdog_secs.count(), 15);
}

TEST_F(ConfigTest, UnreadableFileLosesEveryValueAndLogsAnError) {
    struct Case {
        const char* content;
        const char* error_part;
    };
    // Covers a byte order mark, wrong value types, a repeated known key, numbers that are not
    // plain non-negative integers, text after the object, wrong top-level types, an array with one
    // value more than the 14 keys, and an empty file. Several cases carry a valid heartbeat of
    // 600, which has to be lost with the rest.
    std::vector<Case> cases = {
        {"\xEF\xBB\xBF{\"heartbeat_secs\": 600}", "line 1 column 1"},
        {R"({"heartbeat_secs": 600, "watchdog_secs": "60"})", "watchdog_secs"},
        {R"({"heartbeat_secs": 600, "heartbeat_secs": 700})", "duplicate field `heartbeat_secs`"},
        {R"({"heartbeat_secs": -1})", "heartbeat_secs"},
        {R"({"heartbeat_secs": 600.0})", "heartbeat_secs"},
        {R"({"heartbeat_secs": 6e2})", "heartbeat_secs"},
        {R"({"heartbeat_secs": 600, "app_search_paths": ["a", 1]})", "app_search_paths"},
        {R"({"heartbeat_secs": 600, "dns_listen": 53})", "dns_listen"},
        {R"({"heartbeat_secs": 600, "block_quic": "false"})", "block_quic"},
        {R"({"heartbeat_secs": 600} x)", "line 1"},
        {R"("texto")", "expected struct FileConfig"},
        {R"(600)", "expected struct FileConfig"},
        {R"(["u","k","t",600,"1.1.1.1","1.1.1.1","1.1.1.1","nxdomain",true,true,[],[],15,"info","extra"])",
         "expected struct FileConfig"},
        {"", "line 1"},
    };
    // A value nested past the readers' limit, even under a key the file does not use.
    const std::string deep = R"({"heartbeat_secs": 600, "unused": )" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    // The case stores only a pointer into deep, so that string must stay alive and unchanged until
    // the loop is done.
    cases.push_back({deep.c_str(), "recursion limit exceeded"});
    for (const auto& k : cases) {
        LogCapture log;
        const auto c = load(k.content);
        SCOPED_TRACE(k.content);
        expect_defaults(c);
        const auto text = log.text();
        // The path is passed through logged_text so that it is compared in the form the log gives
        // it.
        EXPECT_THAT(text, HasSubstr("ERROR config.json ilegível; usando apenas variáveis de ambiente e padrões "
                                    "arquivo=" + logged_text((dir_ / "config.json").string()) + " error="));
        EXPECT_THAT(text, HasSubstr(k.error_part));
    }
}

TEST_F(ConfigTest, FileThatCannotBeReadLogsAWarning) {
    {
        LogCapture log;
        // A folder under the file's name exists but cannot be read as a file, which gives a read
        // failure instead of the silent missing-file case.
        fs::create_directory(dir_ / "config.json");
        expect_defaults(config::load_config(dir_.path()));
        EXPECT_THAT(log.text(), HasSubstr(" WARN falha ao ler config.json arquivo=" +
                                          logged_text((dir_ / "config.json").string()) + " error="));
        // The folder has to go, because load() below writes a file of the same name.
        fs::remove(dir_ / "config.json");
    }
    {
        LogCapture log;
        // The byte 0xFF is not UTF-8, so this counts as a failed read with a warning, not as a
        // parse error.
        expect_defaults(load("{\"log_level\": \"de\xff\"}"));
        EXPECT_THAT(log.text(), HasSubstr(" WARN falha ao ler config.json"));
    }
}

TEST_F(ConfigTest, EnvironmentIsUnreadableWhenTheFileIs) {
    // The environment still applies when the file is refused. The file's watchdog_secs is a
    // string, so its valid heartbeat of 900 is lost too and the default 300 returns, while the
    // variable's 60 is used.
    ScopedEnv env("MURVELLO_WATCHDOG_SECS", "60");
    const auto c = load(R"({"watchdog_secs": "30", "heartbeat_secs": 900})");
    EXPECT_EQ(c.watchdog_secs.count(), 60);
    EXPECT_EQ(c.heartbeat_secs.count(), 300);
}

TEST_F(ConfigTest, NumbersAreClampedFromFileAndEnvironment) {
    struct Case {
        const char* heartbeat;
        const char* watchdog;
        long expected_heartbeat;
        long expected_watchdog;
    };
    // Heartbeats are held within 30 to 86400 and watchdog intervals within 5 to 3600, both ends
    // included: 0 becomes 30 and 7200 becomes 3600. The largest unsigned 64-bit number must be
    // read without overflow and then clamped like the others.
    const std::vector<Case> file_cases = {
        {"0", "1", 30, 5}, {"100000", "7200", 86400, 3600}, {"30", "5", 30, 5}, {"18446744073709551615", "3600", 86400, 3600},
    };
    for (const auto& k : file_cases) {
        const auto c = load(std::string("{\"heartbeat_secs\": ") + k.heartbeat + ", \"watchdog_secs\": " + k.watchdog + "}");
        EXPECT_EQ(c.heartbeat_secs.count(), k.expected_heartbeat) << k.heartbeat;
        EXPECT_EQ(c.watchdog_secs.count(), k.expected_watchdog) << k.watchdog;
    }
    // Environment text is trimmed and may carry a plus sign. What is not a number is ignored
    // instead of clamped: "-1" leaves the file's 700 and does not become 30.
    const std::vector<Case> env_cases = {
        {"0", "1", 30, 5},
        {"100000", "7200", 86400, 3600},
        {"+120", " +20 ", 120, 20},
        {"-1", "10s", 700, 40},           // rejected: the file's values stay
        {"   ", "1 0", 700, 40},
        {"99999999999999999999", "+", 700, 40},  // overflow
    };
    for (const auto& k : env_cases) {
        // Both guards end with each pass, so one case's values do not reach the next.
        ScopedEnv h("MURVELLO_HEARTBEAT_SECS", k.heartbeat);
        ScopedEnv w("MURVELLO_WATCHDOG_SECS", k.watchdog);
        const auto c = load(R"({"heartbeat_secs": 700, "watchdog_secs": 40})");
        EXPECT_EQ(c.heartbeat_secs.count(), k.expected_heartbeat) << k.heartbeat;
        EXPECT_EQ(c.watchdog_secs.count(), k.expected_watchdog) << k.watchdog;
    }
}

TEST(ConfigRules, AddressRule) {
    // A null expectation means the text is refused. A missing port becomes 53, and a bare IPv6
    // address gains brackets in its text form. Host names are refused, as are an empty port, a
    // port above 65535 and an IPv4 address in brackets.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"1.1.1.3", "1.1.1.3:53"},
        {" 9.9.9.9:5353 ", "9.9.9.9:5353"},
        {"[::1]:5300", "[::1]:5300"},
        {"::1", "[::1]:53"},
        {"2001:db8::1", "[2001:db8::1]:53"},
        {"localhost:53", nullptr},
        {"localhost", nullptr},
        {"1.1.1.3:", nullptr},
        {"1.1.1.3:65536", nullptr},
        {"[1.1.1.3]:53", nullptr},
        {"::1:53x", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        const auto a = config::parse_address_setting(text);
        if (expected) {
            ASSERT_TRUE(a) << text;
            EXPECT_EQ(a->to_string(), expected) << text;
        } else {
            EXPECT_FALSE(a) << text;
        }
    }
}

TEST(ConfigRules, ModeAndFlagRules) {
    EXPECT_EQ(config::parse_block_response("  NXDomain "), BlockResponse::nxdomain);
    EXPECT_EQ(config::parse_block_response("ZERO_IP"), BlockResponse::zero_ip);
    EXPECT_EQ(config::parse_block_response("zeroip"), BlockResponse::zero_ip);
    EXPECT_EQ(config::parse_block_response("0.0.0.0"), BlockResponse::zero_ip);
    // An unknown mode gives no value instead of a default, so the caller can keep what it already
    // has.
    EXPECT_FALSE(config::parse_block_response("refused"));
    EXPECT_FALSE(config::parse_block_response(""));

    for (const char* t : {"1", "ON", "Sim", "yes", " TRUE "}) EXPECT_EQ(config::parse_flag(t), true) << t;
    for (const char* t : {"0", "No", "NAO", "não", "NãO", "off", "False"}) EXPECT_EQ(config::parse_flag(t), false) << t;
    // These give no value at all, which is different from false. Only ASCII letters are
    // lower-cased: "NãO" becomes "não" and matches, but the capital "Ã" in "NÃO" stays and matches
    // nothing.
    for (const char* t : {"NÃO", "NÃo", "2", "enabled", ""}) EXPECT_FALSE(config::parse_flag(t)) << t;
}

TEST(ConfigRules, TrimmedRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(config::trimmed("\xC2\xA0\t x y \xE3\x80\x80\n"), "x y");  // no-break and ideographic spaces
    // The text is a single Unicode line separator, so nothing is left and the result is absent,
    // not an empty string.
    EXPECT_EQ(config::trimmed("\xE2\x80\xA8"), std::nullopt);
    EXPECT_EQ(config::trimmed(""), std::nullopt);
    // Trimming goes by whole characters, so both bytes of "ã" must come back intact.
    EXPECT_EQ(config::trimmed("\xC3\xA3"), "\xC3\xA3");
}

TEST_F(ConfigTest, EnvironmentOverridesTheFile) {
    ScopedEnv url("SUPABASE_URL", "  https://env.example  ");
    ScopedEnv key("SUPABASE_ANON_KEY", "   ");  // blank: the file's value stays
    // An unknown mode is ignored, so the file's zero_ip stays.
    ScopedEnv mode("MURVELLO_DNS_BLOCK_RESPONSE", "bogus");
    ScopedEnv listen("MURVELLO_DNS_LISTEN", "127.0.0.1:15353");
    // Host names are refused here too, which leaves the file's 8.8.8.8.
    ScopedEnv primary("MURVELLO_DNS_UPSTREAM_PRIMARY", "localhost:53");
    ScopedEnv quic("MURVELLO_BLOCK_QUIC", "NÃO");  // not lower-cased: ignored
    ScopedEnv manage("MURVELLO_MANAGE_SYSTEM_DNS", "Nao");
    // Entries are separated by semicolons and trimmed, and the blank one in the middle is dropped.
    ScopedEnv apps("MURVELLO_APP_SEARCH_PATHS", " /opt/a ;  ; /opt/b");
    // This is not blank, as it holds a separator. It counts as a list without entries and replaces
    // the file's list with an empty one.
    ScopedEnv clients("MURVELLO_ALLOWED_CLIENTS", " ; ");
    ScopedEnv level("MURVELLO_LOG", " murvello_service::dns_proxy=debug ");
    const auto c = load(R"({
  "supabase_url": "https://file.example",
  "supabase_anon_key": "file-key",
  "dns_block_response": "zero_ip",
  "dns_upstream_primary": "8.8.8.8",
  "app_search_paths": ["/file"],
  "allowed_client_paths": ["/file"],
  "log_level": "warn"
})");
    EXPECT_EQ(c.supabase_url, "https://env.example");
    EXPECT_EQ(c.supabase_anon_key, "file-key");
    EXPECT_EQ(c.dns_block_response, BlockResponse::zero_ip);
    EXPECT_EQ(c.dns_listen, addr("127.0.0.1:15353"));
    EXPECT_EQ(c.dns_upstream_primary, addr("8.8.8.8:53"));
    EXPECT_TRUE(c.block_quic);
    EXPECT_FALSE(c.manage_system_dns);
    EXPECT_EQ(c.app_search_paths, (std::vector<fs::path>{"/opt/a", "/opt/b"}));
    EXPECT_TRUE(c.allowed_client_paths.empty());
    // The level from the environment is trimmed, unlike the one from the file.
    EXPECT_EQ(c.log_level, "murvello_service::dns_proxy=debug");
}

TEST_F(ConfigTest, NullCountsAsAbsent) {
    // The last key holds a string that is not an address, and dns_listen falls back to its default
    // as well.
    const auto c = load(R"({"log_level": null, "heartbeat_secs": null, "manage_system_dns": null, "dns_listen": "nope"})");
    expect_defaults(c);
}

TEST_F(ConfigTest, DevelopmentSwitchOnlyInDevelopmentBuilds) {
    // The same variable is set in both kinds of build. Without MURVELLO_DEV_BUILD it must have no
    // effect, so an installed service cannot be opened to any client through its environment.
    ScopedEnv sw("MURVELLO_DEV_ALLOW_ANY_CLIENT", "1");
    const auto c = config::load_config(dir_.path());
#ifdef MURVELLO_DEV_BUILD
    EXPECT_TRUE(c.dev_allow_any_client);
#else
    EXPECT_FALSE(c.dev_allow_any_client);
#endif
}
