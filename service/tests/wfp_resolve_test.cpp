/*
 * Checks how blocked executable names are turned into paths on disk. Names are reduced to a
 * lower-cased key, matched against running processes, and then searched for in the given folders.
 * Paths from running processes come first, and the folder walk adds those not yet known. The walk
 * is limited in depth, does not follow links, and stops at a total number of folders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/process.h"
#include "host/wfp.h"
#include "wfp_test_support.h"

using namespace murvello_service::wfp;
namespace fs = std::filesystem;
using murvello_test::TempDir;
using murvello_test::write_file;

TEST(WfpResolve, ExecutableKeyIsTheLowerCasedFileName) {
    EXPECT_EQ(executable_key("/opt/Tools/App.EXE"), "app.exe");
    // Only ASCII letters are lowered: "EXE" changes, the accented capital stays as it is.
    EXPECT_EQ(executable_key("/opt/Tools/Ünï.EXE"), "Ünï.exe");
    // A path that ends in a slash has no file name, so there is no key.
    EXPECT_FALSE(executable_key("/opt/Tools/"));
}

TEST(WfpResolve, WalksFourLevelsAndSkipsLinks) {
    TempDir root, elsewhere;
    write_file(root / "a/b/c/d/app.exe", "x");     // in a folder at depth 4: found
    write_file(root / "a/b/c/d/e/deep.exe", "x");  // depth 5: not found
    write_file(elsewhere / "real/tool.exe", "x");
    fs::create_directory_symlink(elsewhere.path(), root / "a/linked");  // a junction-like link
    fs::create_symlink(root / "a/b/c/d/app.exe", root / "a/link.exe");
    // The root counts as depth 0, so a/b/c/d is depth 4 and the last folder searched. The file
    // link is skipped as well as the folder link, although its target is an ordinary file within
    // reach.
    const auto r = resolve_executables({"app.exe", "deep.exe", "tool.exe", "link.exe"}, {root.path()});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.at("app.exe"), std::vector<fs::path>{root / "a/b/c/d/app.exe"});
}

TEST(WfpResolve, RunningProcessComesFirstAndPathsAreNotRepeated) {
    TempDir installed, other;
    write_file(installed / "app.exe", "x");
    write_file(other / "app.exe", "x");
    // Two processes of one image, one of another name, one already gone.
    const std::vector<murvello_service::platform::ProcessEntry> processes{
        {10, "App.exe"}, {11, "app.exe"}, {12, "tool.exe"}, {13, "app.exe"}};
    const auto image_of = [&](std::uint32_t pid) -> std::optional<fs::path> {
        if (pid == 10 || pid == 11) return installed / "app.exe";
        if (pid == 12) return installed / "tool.exe";
        return std::nullopt;
    };
    // Processes 10 and 11 share an image and give one path, 12 has another name, and 13 ended
    // before its image could be read and is passed over.
    const auto running = running_process_paths({"app.exe"}, processes, image_of);
    EXPECT_EQ(running, std::vector<fs::path>{installed / "app.exe"});
    // The running image's own folder is walked too: its path is not added twice.
    const auto r = resolve_executables({"app.exe"}, {installed.path(), other.path()}, running);
    ASSERT_EQ(r.count("app.exe"), 1u);
    EXPECT_EQ(r.at("app.exe"), (std::vector<fs::path>{installed / "app.exe", other / "app.exe"}));
}

// The live process list finds this test program itself.
TEST(WfpResolve, TheLiveProcessListFindsThisProgram) {
    const auto self = murvello_service::platform::own_image_path();
    const auto running = running_process_paths({*executable_key(self)});
    // Counts this program's own path instead of comparing the whole list, since another program of
    // the same name may be running from elsewhere.
    EXPECT_EQ(std::count(running.begin(), running.end(), self), 1);
}

TEST(WfpResolve, EmptySetReadsNothing) {
    // With no names to look for the result is empty, even when the search path is the whole disk.
    EXPECT_TRUE(resolve_executables({}, {"/"}).empty());
}

TEST(WfpResolve, FolderBudgetStopsTheWalk) {
    // The counter is shared across walks by reference. At 7999 one more folder may be listed,
    // which brings it to 8000; at 8000 the same folder is no longer read and its file is not
    // found.
    std::uint32_t listed = 7999;
    Resolution r;
    TempDir root;
    write_file(root / "app.exe", "x");
    scan_directory(root.path(), {"app.exe"}, 0, listed, r);
    EXPECT_EQ(listed, 8000u);
    EXPECT_EQ(r.size(), 1u);
    listed = 8000;
    Resolution none;
    scan_directory(root.path(), {"app.exe"}, 0, listed, none);
    EXPECT_TRUE(none.empty());
}
