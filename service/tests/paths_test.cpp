/*
 * Checks atomic file writes, the choice of the data folder from environment variables, and the
 * creation and locking down of that folder, all on real temporary folders. The permission step
 * runs a program named icacls through a process runner built on a folder the test picks. A test
 * can therefore put its own shell script there, or name a folder that does not exist and get the
 * built-in replacement. The sync observer outlives a single call, so the test that sets it must
 * clear it again.
 */
#include "base/paths.h"

#include "base/logging.h"
#include "platform/process_runner.h"
#include "log_capture.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace murvello_service;
using murvello_test::read_file;
using murvello_test::TempDir;
using murvello_test::write_file;
using murvello_test::LogCapture;
using murvello_test::ScopedEnv;

namespace {

// Uses lstat, so a symlink would report its own mode and not its target's. The struct starts
// zeroed, so a path that cannot be read gives 0 and fails a comparison with 0600 or 0700.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The shebang line and the owner's execute bit are both needed for the runner to start the file as
// a program.
void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

TEST(WriteFileAtomic, TempNameReplacesTheExtension) {
    // Just the last extension is swapped, so "a.b.c" becomes "a.b.tmp". A leading dot belongs to
    // the name, as in std::filesystem, so ".hidden" has no extension and gains one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ruleset.json", "ruleset.tmp"},       {"sync-spool.ndjson", "sync-spool.tmp"},
        {"pin-attempts.json", "pin-attempts.tmp"}, {"notes", "notes.tmp"},
        {".hidden", ".hidden.tmp"},            {"a.b.c", "a.b.tmp"},
    };
    for (const auto& [name, temp] : cases) {
        EXPECT_EQ(paths::temp_path_for(fs::path("/d") / name), fs::path("/d") / temp) << name;
    }
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTempFile) {
    TempDir dir;
    const auto target = dir / "ruleset.json";
    write_file(target, "old content that is longer");
    // Both old files are longer than the 9 new bytes. If the temp file were reused without being
    // truncated, the tail of the stale text would end up in the target.
    write_file(dir / "ruleset.tmp", "stale leftover from a failed write, longer than the new content");

    paths::write_file_atomic(target, "{\"new\":1}");

    EXPECT_EQ(read_file(target), "{\"new\":1}");
    EXPECT_FALSE(fs::exists(dir / "ruleset.tmp"));
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteFileAtomic, FlushesTheTempFileBeforeRenameAndTheFolderAfter) {
    TempDir dir;
    const auto target = dir / "index.json";
    write_file(target, "old");

    // A snapshot of both files at the moment of one flush, which is what shows the order of the
    // steps.
    struct Seen {
        fs::path path;
        std::string temp_content;
        std::string target_content;
    };
    std::vector<Seen> seen;
    // The callback holds references to locals of this test, so it must be removed before they go
    // out of scope.
    paths::testing::set_sync_observer([&](const fs::path& p) {
        seen.push_back({p, read_file(dir / "index.tmp"), read_file(target)});
    });
    paths::write_file_atomic(target, "new content");
    paths::testing::set_sync_observer({});

    // Stops here on a wrong count, since the checks below index both entries. The second
    // temp_content is left unchecked because the rename has already taken that name away.
    ASSERT_EQ(seen.size(), 2u);
    // The temporary file is complete and flushed while the target still holds the old bytes.
    EXPECT_EQ(seen[0].path, dir / "index.tmp");
    EXPECT_EQ(seen[0].temp_content, "new content");
    EXPECT_EQ(seen[0].target_content, "old");
    // The folder is flushed once the rename is done.
    EXPECT_EQ(seen[1].path, dir.path());
    EXPECT_EQ(seen[1].target_content, "new content");
}

TEST(WriteFileAtomic, FailuresKeepTheTargetAndCarryTheSystemError) {
    TempDir dir;
    // The temporary file cannot be created: the folder is missing.
    try {
        // Parent folders are not created by the write, so the missing one surfaces as ENOENT.
        paths::write_file_atomic(dir / "missing" / "cloud.json", "x");
        FAIL() << "expected an error";
    } catch (const paths::FileError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }

    // The rename fails: the target is a folder. The temp file keeps the new bytes.
    fs::create_directory(dir / "pin.json");
    try {
        paths::write_file_atomic(dir / "pin.json", "new");
        FAIL() << "expected an error";
    } catch (const paths::FileError& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
    }
    EXPECT_TRUE(fs::is_directory(dir / "pin.json"));
    // A failed rename leaves the temp file behind. That does no harm to a later write, which
    // overwrites such a leftover.
    EXPECT_EQ(read_file(dir / "pin.tmp"), "new");
}

TEST(DataDir, FollowsProgramData) {
    struct Case {
        const char* program_data;
        fs::path expected;
    };
    // A trailing slash does not double the separator. Blank, empty, undecodable and unset values
    // all fall back to the fixed folder, while a value with some text in it keeps its leading
    // space.
    const std::vector<Case> cases = {
        {"/srv/data", "/srv/data/Murvello"},
        {"/srv/data/", "/srv/data/Murvello"},
        {" /srv/x", " /srv/x/Murvello"},  // used as written
        {"   ", "/var/lib/murvello"},
        {"", "/var/lib/murvello"},
        {"\xff\xfe", "/var/lib/murvello"},  // not Unicode
        {nullptr, "/var/lib/murvello"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ProgramData", c.program_data);
        EXPECT_EQ(paths::data_dir(), c.expected) << (c.program_data ? c.program_data : "(unset)");
    }
}

TEST(DataDir, ConsoleModeHonoursMurvelloDataDirAsWritten) {
    // Pins the ordinary folder to a known value, so the fallback in the second block can be told
    // from the override.
    ScopedEnv program_data("ProgramData", "/srv/pd");
    {
        ScopedEnv env("MURVELLO_DATA_DIR", " /tmp/dados ");
        EXPECT_EQ(paths::console_data_dir(), fs::path(" /tmp/dados "));
        // The override is read by console_data_dir alone; data_dir ignores it even while it is
        // set.
        EXPECT_EQ(paths::data_dir(), fs::path("/srv/pd/Murvello"));
    }
    {
        // Spaces and tabs alone count as not set, so the result is that of data_dir.
        ScopedEnv env("MURVELLO_DATA_DIR", " \t ");
        EXPECT_EQ(paths::console_data_dir(), fs::path("/srv/pd/Murvello"));
    }
}

TEST(EnsureDataDirs, CreatesTheTreeAndRunsIcaclsWithTheExactArguments) {
    TempDir scripts;
    TempDir root;
    // The parent "a" does not exist either, so the whole chain has to be created.
    const auto data = root / "a" / "Murvello";
    // The fake icacls writes each argument on its own line to a file beside itself. An argument
    // that was split or joined on the way would change the lines.
    write_script(scripts / "icacls", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\nexit 0\n");
    auto runner = platform::make_process_runner(scripts.path());
    LogCapture log;

    for (int round = 0; round < 2; ++round) {  // a second run over an existing tree runs icacls again
        // Without this the second round could pass on the file left by the first. In the first
        // round there is nothing to remove, which fs::remove accepts.
        fs::remove(scripts / "argv");
        paths::ensure_data_dirs(data, *runner);
        EXPECT_TRUE(fs::is_directory(data / "blocklists"));
        EXPECT_TRUE(fs::is_directory(data / "logs"));
        EXPECT_EQ(read_file(scripts / "argv"), data.string() +
                                                   "\n/inheritance:r\n/grant:r\n*S-1-5-18:(OI)(CI)F\n/grant:r\n"
                                                   "*S-1-5-32-544:(OI)(CI)F\n/T\n/C\n/Q\n");
    }
    EXPECT_THAT(log.text(), ::testing::HasSubstr(" INFO ACL restrita aplicada (somente SYSTEM e Administradores) "
                                               "diretorio=\"" + data.string() + "\"\n"));
}

TEST(EnsureDataDirs, IcaclsFailureIsOnlyAWarning) {
    TempDir scripts;
    TempDir root;
    // The padding around the message shows that standard error is trimmed before it goes into the
    // error text, and exit code 5 appears there as Some(5).
    write_script(scripts / "icacls", "echo '  acesso negado \t' >&2\nexit 5\n");
    auto runner = platform::make_process_runner(scripts.path());

    try {
        paths::restrict_acl(root.path(), *runner);
        FAIL() << "expected an error";
    } catch (const ServiceError& e) {
        EXPECT_STREQ(e.what(), "icacls falhou (código Some(5)): acesso negado");
    }

    LogCapture log;
    // The same failure that restrict_acl throws is caught here and logged, so a folder whose ACL
    // could not be tightened does not stop the caller.
    EXPECT_NO_THROW(paths::ensure_data_dirs(root / "d", *runner));
    EXPECT_THAT(log.text(), ::testing::HasSubstr(" WARN não foi possível endurecer a ACL de " + (root / "d").string() +
                                               " error=icacls falhou (código Some(5)): acesso negado\n"));
}

TEST(EnsureDataDirs, FolderThatCannotBeCreatedIsAnError) {
    TempDir root;
    write_file(root / "file", "x");
    auto runner = platform::make_process_runner(root / "no-scripts");
    // A regular file cannot be a parent folder, nor can it serve as the data folder itself. Unlike
    // an ACL failure, both are thrown to the caller.
    EXPECT_THROW(paths::ensure_data_dirs(root / "file" / "Murvello", *runner), paths::FileError);
    EXPECT_THROW(paths::ensure_data_dirs(root / "file", *runner), paths::FileError);
}

TEST(RestrictAcl, BuiltInStandInLeavesTheTreeToTheOwnerOnly) {
    TempDir outside;
    TempDir root;
    const auto data = root / "Murvello";
    write_file(data / "ruleset.json", "{}");
    write_file(data / "blocklists" / "adult.txt", "a.example\n");
    write_file(outside / "victim", "x");
    // Gives 0744, a mode the restriction would never produce, so any change made through the link
    // would show.
    fs::permissions(outside / "victim", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(outside / "victim", data / "link");
    // Opened to 0777 first, so the modes below can come from nothing but the call. Folders end at
    // 0700 because they need the execute bit to be entered; files lose it and end at 0600.
    fs::permissions(data, fs::perms::all);
    fs::permissions(data / "ruleset.json", fs::perms::all);

    auto runner = platform::make_process_runner(root / "no-scripts");
    paths::restrict_acl(data, *runner);

    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "blocklists"), 0700u);
    EXPECT_EQ(mode_of(data / "ruleset.json"), 0600u);
    EXPECT_EQ(mode_of(data / "blocklists" / "adult.txt"), 0600u);
    // A link is not followed out of the data folder.
    EXPECT_EQ(mode_of(outside / "victim"), 0744u);
}

TEST(ProcessRunner, UnknownProgramCannotBeStarted) {
    TempDir scripts;
    auto runner = platform::make_process_runner(scripts.path());
    // The scripts folder is empty, so the name resolves to nothing. That is thrown, not returned
    // as an exit code.
    EXPECT_THROW(runner->run("schtasks.exe", {"/Query"}), ServiceError);
}
