/*
 * Checks the path of the cloud credential from cloud.json and the service configuration into the
 * live state. Loading picks one source as a whole: a readable file wins even where its keys are
 * null, and a missing or unreadable one hands over to the configuration. Values are trimmed on the
 * way, and blank ones count as absent. Storing must write the file first and only then replace the
 * live credential and raise the generation, so a failed write changes nothing in memory. The tests
 * work in temporary folders and capture the log to check what is reported and that secrets stay
 * out of it.
 */
#include "state/cloud.h"

#include "log_capture.h"
#include "state_fixture.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace murvello_service;
using murvello_test::LogCapture;
using murvello_test::read_file;
using murvello_test::TempDir;
using murvello_test::write_file;
using state::CloudSettings;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Overwrites all three cloud fields, so a nullopt argument clears a field whatever the defaults
// hold.
config::ServiceConfig config_with(const fs::path& dir, std::optional<std::string> url, std::optional<std::string> key,
                                  std::optional<std::string> token) {
    auto c = config::ServiceConfig::defaults(dir);
    c.supabase_url = std::move(url);
    c.supabase_anon_key = std::move(key);
    c.device_token = std::move(token);
    return c;
}

TEST(CloudFile, ExactFormatWithNullsAndNormalisedValues) {
    // Trimming removes outer white space only: the URL keeps its trailing slash, and the text ends
    // at the brace without a newline.
    EXPECT_EQ(cloud::serialize_settings(CloudSettings{" https://x.supabase.co/ ", "chave\t", std::nullopt}),
              "{\n  \"supabase_url\": \"https://x.supabase.co/\",\n  \"supabase_anon_key\": \"chave\",\n"
              "  \"device_token\": null\n}");
    // A value of spaces becomes null, quotes are escaped, and the accented letter stays as plain
    // UTF-8.
    EXPECT_EQ(cloud::serialize_settings(CloudSettings{"   ", std::nullopt, "tóken \"q\""}),
              "{\n  \"supabase_url\": null,\n  \"supabase_anon_key\": null,\n  \"device_token\": \"tóken \\\"q\\\"\"\n}");
}

TEST(CloudFile, WrittenOwnerOnlyAndReadBack) {
    TempDir dir;
    const CloudSettings s{"https://x.supabase.co", "k", "t"};
    cloud::write_settings_file(dir.path(), s);
#ifndef _WIN32  // Windows: the data folder's inherited access list restricts it
    struct stat st {};
    ASSERT_EQ(::stat((dir / "cloud.json").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    EXPECT_EQ(cloud::parse_settings(read_file(dir / "cloud.json")), s);
    // No temporary file may remain beside the finished one.
    EXPECT_FALSE(fs::exists(dir / "cloud.tmp"));
}

TEST(CloudLoad, FileWinsAsAWholeEvenForItsNullKeys) {
    TempDir dir;
    // The null token must hide the configuration's "ctoken"; filling gaps key by key would mix
    // credentials from two sources. The unknown key "extra" does not make the file unreadable.
    write_file(dir / "cloud.json", "{\n  \"supabase_url\": \" https://file \",\n  \"supabase_anon_key\": \"fk\",\n"
                                   "  \"device_token\": null, \"extra\": [1]\n}");
    const auto got = cloud::load_settings(dir.path(), config_with(dir.path(), "https://cfg", "ck", "ctoken"));
    EXPECT_EQ(got, (CloudSettings{"https://file", "fk", std::nullopt}));
}

TEST(CloudLoad, MissingKeysAndBlankValuesCountAsAbsent) {
    TempDir dir;
    write_file(dir / "cloud.json", R"({"supabase_url": "   "})");
    // The file parses, so it still wins although it supplies nothing: the result is empty instead
    // of "u", "k", "t".
    EXPECT_EQ(cloud::load_settings(dir.path(), config_with(dir.path(), "u", "k", "t")), CloudSettings{});
}

TEST(CloudLoad, MissingFileUsesTheConfigurationSilently) {
    TempDir dir;
    LogCapture logs;
    // The blank key shows that values from the configuration go through the same trimming as those
    // from the file.
    const auto got = cloud::load_settings(dir.path(), config_with(dir.path(), "https://cfg", " ", "t"));
    EXPECT_EQ(got, (CloudSettings{"https://cfg", std::nullopt, "t"}));
    EXPECT_EQ(logs.text(), "");
}

TEST(CloudLoad, UnreadableFileIsLoggedAndTheConfigurationUsed) {
    // In order: wrong top-level types, cut-off text, a wrong value type, a repeated key, text
    // after the object, and a byte order mark. One bad key is enough to discard the whole file.
    for (const std::string content : {"[]", "5", "{\"supabase_url\": ", "{\"device_token\": 5}",
                                      R"({"device_token": "a", "device_token": "b"})", "{} x", "\xEF\xBB\xBF{}"}) {
        SCOPED_TRACE(content);
        TempDir dir;
        write_file(dir / "cloud.json", content);
        LogCapture logs;
        const auto got = cloud::load_settings(dir.path(), config_with(dir.path(), "https://cfg", "ck", "ct"));
        EXPECT_EQ(got, (CloudSettings{"https://cfg", "ck", "ct"}));
        EXPECT_THAT(logs.text(), HasSubstr("cloud.json ilegível; usando config.json/env"));
        EXPECT_EQ(read_file(dir / "cloud.json"), content);  // left untouched
    }
}

TEST(CloudLoad, BytesThatAreNotUtf8AreAReadFailure) {
    TempDir dir;
    // The byte 0xFF cannot occur in UTF-8. This fails while reading, before any JSON parsing, and
    // so logs a different message from malformed JSON, with the same fallback.
    write_file(dir / "cloud.json", "{\"device_token\": \"\xFF\"}");
    LogCapture logs;
    EXPECT_EQ(cloud::load_settings(dir.path(), config_with(dir.path(), "u", "k", "t")), (CloudSettings{"u", "k", "t"}));
    EXPECT_THAT(logs.text(), HasSubstr("falha ao ler cloud.json"));
}

TEST(CloudConfig, MissingNamesInOrder) {
    TempDir dir;
    // The blank token counts as missing and the present key is skipped, which leaves the first and
    // third names in their fixed order.
    EXPECT_EQ(cloud::missing_from_config(config_with(dir.path(), std::nullopt, "k", " ")),
              (std::vector<std::string>{"SUPABASE_URL", "DEVICE_TOKEN"}));
    LogCapture logs;
    cloud::warn_if_config_incomplete(config_with(dir.path(), std::nullopt, "k", std::nullopt));
    EXPECT_THAT(logs.text(), HasSubstr("sem configuração de nuvem; o serviço opera offline (o bloqueio não depende "
                                       "de rede)"));
    EXPECT_THAT(logs.text(), HasSubstr(R"(faltando=["SUPABASE_URL", "DEVICE_TOKEN"])"));
}

TEST(CloudStore, WritesTheFileThenInstallsAndCountsWithoutLoggingSecrets) {
    TempDir dir;
    murvello_service::state::ServiceStateInit init;
    // The data folder set here is where store_cloud_config writes cloud.json.
    init.config = config::ServiceConfig::defaults(dir.path());
    auto state = murvello_test::make_state(std::make_shared<murvello_test::FakeClock>(), std::move(init));
    LogCapture logs;
    cloud::store_cloud_config(*state, CloudSettings{" https://x.supabase.co ", "segredo-chave", "segredo-token"});
    EXPECT_EQ(state->cloud_generation.load(), 1u);
    // The live credential holds the trimmed URL, and the next check requires the file to hold the
    // same values.
    EXPECT_EQ(state::cloud_credential(*state), (CloudSettings{"https://x.supabase.co", "segredo-chave", "segredo-token"}));
    EXPECT_EQ(cloud::parse_settings(read_file(dir / "cloud.json")), state::cloud_credential(*state));
    EXPECT_THAT(logs.text(), HasSubstr("credencial de nuvem atualizada pelo pipe"));
    EXPECT_THAT(logs.text(), HasSubstr("configurado=true"));
    // Both secrets start with "segredo", so this one check covers the key and the token.
    EXPECT_THAT(logs.text(), Not(HasSubstr("segredo")));
}

TEST(CloudStore, AFailedWriteLeavesTheLiveCredentialAndGeneration) {
    TempDir dir;
    murvello_service::state::ServiceStateInit init;
    // The folder "missing" is never created, so the write fails. The old credential set below lets
    // the test see whether anything was replaced.
    init.config = config::ServiceConfig::defaults(dir / "missing");
    init.cloud = CloudSettings{"https://old", std::nullopt, std::nullopt};
    auto state = murvello_test::make_state(std::make_shared<murvello_test::FakeClock>(), std::move(init));
    LogCapture logs;
    EXPECT_THROW(cloud::store_cloud_config(*state, CloudSettings{"https://new", "k", "t"}), ServiceError);
    // Still zero: a change in the generation would announce a credential that was never stored.
    EXPECT_EQ(state->cloud_generation.load(), 0u);
    EXPECT_EQ(state::cloud_credential(*state).supabase_url, "https://old");
    EXPECT_THAT(logs.text(), HasSubstr("não foi possível gravar cloud.json"));
}

}  // namespace
