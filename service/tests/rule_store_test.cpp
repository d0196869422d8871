/*
 * Exercises the rule store through what it leaves on disk and what it reports in memory. Most
 * tests open a store on a temporary folder, apply JSON texts and compare ruleset.json, ruleset.bak
 * and the current document; a restart is played by opening a second store on the same folder. One
 * helper builds the spaced text that is sent and its twin the compact bytes expected on disk, so
 * the two have to change together. An apply result is true on success, whereas clear() returns an
 * optional error, so there an empty value means success.
 */
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "base/paths.h"
#include "rules/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using murvello_service::rules::store::RuleStore;
using murvello_service::rules::store::sha256_hex;
using murvello_service::rules::store::StoreError;
using murvello_test::read_file;
using murvello_test::TempDir;
using murvello_test::write_file;

constexpr const char* kSetA = "6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90";
constexpr const char* kSetB = "0b7e1f6a-2c3d-4e5f-8a9b-1c2d3e4f5a6b";

// A document as the app sends it (with spaces, which the store does not keep).
std::string doc(const char* id, int version, const char* mode = "personal", const char* pattern = "example.com") {
    // A parental document is refused without a parental_pin, so the helper adds the smallest
    // accepted one.
    std::string pin = std::string(mode) == "parental" ? R"("parental_pin": {"present": true}, )" : "";
    return std::string(R"({"schema_version": 1, "ruleset_id": ")") + id + R"(", "version": )" +
           std::to_string(version) + R"(, "mode": ")" + mode + R"(", )" + pin +
           R"("defaults": {"action": "allow"}, "rules": [{"id": "r1", "action": "block", "priority": 10, )"
           R"("target": {"type": "domain", "pattern": ")" + pattern + R"("}}]})";
}

// The result is compared byte for byte, so the key order here is part of what is tested.
std::string stored(const char* id, int version, const char* mode = "personal", const char* pattern = "example.com") {
    std::string pin = std::string(mode) == "parental" ? R"("parental_pin":{"present":true},)" : "";
    return std::string(R"({"schema_version":1,"ruleset_id":")") + id + R"(","version":)" + std::to_string(version) +
           R"(,"mode":")" + mode + R"(",)" + pin +
           R"("defaults":{"action":"allow"},"rules":[{"id":"r1","action":"block","priority":10,)"
           R"("target":{"type":"domain","pattern":")" + pattern + R"("}}]})";
}

// The folder is declared before the store because the store's initialiser uses its path; it also
// means the store is released first.
struct Store {
    TempDir dir;
    std::shared_ptr<RuleStore> store = RuleStore::open(dir.path());

    fs::path json() const { return dir / "ruleset.json"; }
    fs::path bak() const { return dir / "ruleset.bak"; }
    // The new store is opened before the old one is released, and it knows only what is on disk.
    void reopen() { store = RuleStore::open(dir.path()); }
};

TEST(RuleStore, Sha256IsLowercaseHex) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RuleStore, FirstApplyWritesCompactBytesAndNoBackup) {
    Store s;
    auto r = s.store->apply(doc(kSetA, 1));
    ASSERT_TRUE(r) << r.error->text();
    EXPECT_EQ(read_file(s.json()), stored(kSetA, 1));
    EXPECT_EQ(*r.loaded->bytes, stored(kSetA, 1));
    // The digest covers the compact bytes in the file, not the text that was received.
    EXPECT_EQ(r.loaded->digest, sha256_hex(read_file(s.json())));
    EXPECT_FALSE(fs::exists(s.bak()));
    EXPECT_FALSE(fs::exists(s.dir / "ruleset.tmp"));
    ASSERT_TRUE(s.store->current());
    EXPECT_EQ(s.store->current()->version, 1u);
}

TEST(RuleStore, LaterAppliesKeepThePreviousFileAsBackup) {
    Store s;
    ASSERT_TRUE(s.store->apply(doc(kSetA, 1)));
    // Taken between the two applies, to show that a caller's copy is not changed by a later one.
    auto saved = s.store->saved_digest();
    ASSERT_TRUE(s.store->apply(doc(kSetA, 2, "personal", "other.com")));
    EXPECT_EQ(read_file(s.bak()), stored(kSetA, 1));
    EXPECT_EQ(read_file(s.json()), stored(kSetA, 2, "personal", "other.com"));

    // A copy taken before the apply still holds the old document.
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved->bytes, stored(kSetA, 1));
    EXPECT_EQ(saved->digest, sha256_hex(stored(kSetA, 1)));
    EXPECT_EQ(saved->document->version, 1u);
    EXPECT_EQ(s.store->saved_digest()->digest, sha256_hex(stored(kSetA, 2, "personal", "other.com")));

    // The same document again is accepted; the backup then equals the file.
    ASSERT_TRUE(s.store->apply(doc(kSetA, 2, "personal", "other.com")));
    EXPECT_EQ(read_file(s.bak()), read_file(s.json()));
}

TEST(RuleStore, TheBackupIsReplacedWholeNeverRewrittenInPlace) {
    Store s;
    ASSERT_TRUE(s.store->apply(doc(kSetA, 1)));
    ASSERT_TRUE(s.store->apply(doc(kSetA, 2)));
    // A second name for the backup's file sees any write made into that file.
    fs::create_hard_link(s.bak(), s.dir / "bak-link");
    // Before this call the backup and the link name one file holding version 1. Applying version 3
    // makes version 2 the backup; a store that wrote into the existing file would make the link
    // read version 2 as well.
    ASSERT_TRUE(s.store->apply(doc(kSetA, 3)));
    EXPECT_EQ(read_file(s.bak()), stored(kSetA, 2));
    EXPECT_EQ(read_file(s.dir / "bak-link"), stored(kSetA, 1));
    ASSERT_TRUE(s.store->clear() == std::nullopt);
    // clear() turns the removed file, version 3, into the backup.
    EXPECT_EQ(read_file(s.bak()), stored(kSetA, 3));

#ifndef _WIN32  // needs a forked copy of the process
    // A kill while the new backup is being flushed leaves the old one whole.
    ASSERT_TRUE(s.store->apply(doc(kSetA, 4)));
    // Leaves version 5 in the file and version 4 in the backup, the state the killed child starts
    // from.
    ASSERT_TRUE(s.store->apply(doc(kSetA, 5)));
    // Applying version 6 would make version 5 the backup. The observer ends the child at its first
    // sync, and _Exit runs no destructors, much like a kill. The child is a separate process, so
    // the observer is not set in the parent.
    const int ended = murvello_test::run_in_child([&] {
        auto store = RuleStore::open(s.dir.path());
        murvello_service::paths::testing::set_sync_observer([](const fs::path&) { std::_Exit(9); });
        (void)store->apply(doc(kSetA, 6));
    });
    // Exit code 9 shows the child did end inside the sync and not by finishing the apply.
    ASSERT_EQ(ended, 9);
    EXPECT_EQ(read_file(s.bak()), stored(kSetA, 4));
    // With the main file unreadable, the reopened store has to load the backup, which proves that
    // it is still a whole document.
    write_file(s.json(), "{damaged");
    s.reopen();
    ASSERT_TRUE(s.store->current());
    EXPECT_EQ(s.store->current()->version, 4u);
#endif
}

TEST(RuleStore, OlderVersionOfTheSameSetIsRefused) {
    Store s;
    // Two applies, so that there is a backup whose bytes can be checked after the refusal.
    ASSERT_TRUE(s.store->apply(doc(kSetA, 4)));
    ASSERT_TRUE(s.store->apply(doc(kSetA, 5)));
    const std::string json_before = read_file(s.json());
    const std::string bak_before = read_file(s.bak());

    auto r = s.store->apply(doc(kSetA, 4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error->kind(), StoreError::Kind::Stale);
    EXPECT_EQ(r.error->text(), "documento recebido (version 4) é mais antigo que o aplicado (version 5)");
    EXPECT_EQ(read_file(s.json()), json_before);
    EXPECT_EQ(read_file(s.bak()), bak_before);
    EXPECT_EQ(s.store->current()->version, 5u);

    // Versions are compared only within one ruleset_id: set B at version 4 may follow set A at
    // version 5.
    auto other = s.store->apply(doc(kSetB, 4));
    ASSERT_TRUE(other) << other.error->text();
    EXPECT_EQ(read_file(s.json()), stored(kSetB, 4));
}

TEST(RuleStore, AParentalSetOnlyGivesWayToAnotherParentalSet) {
    Store s;
    ASSERT_TRUE(s.store->apply(doc(kSetA, 1)));
    ASSERT_TRUE(s.store->apply(doc(kSetB, 1, "parental")));  // personal -> parental is fine

    // The other id keeps the version rule out of play, so the mode is the sole reason for the
    // refusal.
    auto r = s.store->apply(doc(kSetA, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error->text(),
              "há um conjunto parental aplicado; ele só sai por clear_ruleset com prova de desbloqueio, não por um "
              "documento novo");
    EXPECT_EQ(read_file(s.json()), stored(kSetB, 1, "parental"));

    ASSERT_TRUE(s.store->apply(doc(kSetB, 2, "parental")));
    EXPECT_EQ(s.store->current()->version, 2u);
    // The version rule still holds between parental sets.
    EXPECT_EQ(s.store->apply(doc(kSetB, 1, "parental")).error->kind(), StoreError::Kind::Stale);
}

TEST(RuleStore, RefusedTextChangesNothing) {
    Store s;
    ASSERT_TRUE(s.store->apply(doc(kSetA, 1)));
    ASSERT_TRUE(s.store->apply(doc(kSetA, 2)));
    const auto before = s.store->saved_digest();

    // The text is 21 bytes long and ends after the comma, hence column 21.
    auto malformed = s.store->apply("{\"schema_version\": 1,");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error->text(), "JSON inválido: EOF while parsing an object at line 1 column 21");
    // This one is well-formed JSON and fails the later validation step, which has its own message
    // prefix.
    auto invalid = s.store->apply(doc(kSetA, 3, "personal", "exa_mple.com"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error->text(),
              "documento de regras inválido: regra 'r1': padrão de domínio inválido 'exa_mple.com'");

    EXPECT_EQ(read_file(s.json()), stored(kSetA, 2));
    EXPECT_EQ(read_file(s.bak()), stored(kSetA, 1));
    EXPECT_EQ(s.store->saved_digest()->digest, before->digest);
}

TEST(RuleStore, StartUpFallsBackToTheBackupWhenTheFileIsDamaged) {
    // Uses a bare folder because the files must exist before the store is opened.
    TempDir dir;
    write_file(dir / "ruleset.json", "{\"schema_version\": 1, \"rules\"");
    write_file(dir / "ruleset.bak", stored(kSetA, 3));

    // Must be in place before open(), which writes the lines checked below.
    murvello_test::LogCapture logs;
    auto store = RuleStore::open(dir.path());
    const std::string text = logs.text();

    const auto invalid = text.find("ERROR documento persistido é inválido; ignorado arquivo=" +
                                   murvello_test::logged_text((dir / "ruleset.json").string()));
    const auto reloaded = text.find(std::string("INFO documento de regras recarregado do disco ruleset_id=\"") +
                                    kSetA + "\" version=3 regras=1");
    ASSERT_NE(invalid, std::string::npos) << text;
    ASSERT_NE(reloaded, std::string::npos) << text;
    // The damaged file has to be reported before the reload from the backup.
    EXPECT_LT(invalid, reloaded);

    EXPECT_EQ(store->saved_digest()->digest, sha256_hex(stored(kSetA, 3)));
    // Falling back does not repair or overwrite the damaged file.
    EXPECT_EQ(read_file(dir / "ruleset.json"), "{\"schema_version\": 1, \"rules\"");
}

TEST(RuleStore, StartUpWithNoFilesWarnsOnce) {
    TempDir dir;
    murvello_test::LogCapture logs;
    auto store = RuleStore::open(dir / "new" / "data");
    const std::string text = logs.text();
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    const std::string warning = "WARN nenhum documento de regras válido em disco; serviço sobe sem regras";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // The first and last match are the same position, so the warning occurs once.
    EXPECT_EQ(text.find(warning), text.rfind(warning));
    EXPECT_FALSE(store->current());
    // Neither "new" nor "data" existed; open() creates the nested folders.
    EXPECT_TRUE(fs::is_directory(dir / "new" / "data"));
}

TEST(RuleStore, ClearRemovesTheFileAndKeepsItAsBackup) {
    Store s;
    ASSERT_TRUE(s.store->apply(doc(kSetA, 1)));
    ASSERT_TRUE(s.store->apply(doc(kSetA, 2)));

    murvello_test::LogCapture logs;
    EXPECT_FALSE(s.store->clear());
    EXPECT_NE(logs.text().find("WARN documento de regras removido a pedido do usuário (prova validada)"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(s.json()));
    EXPECT_EQ(read_file(s.bak()), stored(kSetA, 2));
    EXPECT_FALSE(s.store->current());
    EXPECT_FALSE(s.store->saved_digest());

    // A clear with nothing applied succeeds too.
    EXPECT_FALSE(s.store->clear());
}

// A set removed with the unlock proof must not come back from the backup at
// the next start.
TEST(RuleStore, AClearedSetStaysClearedAcrossRestarts) {
    Store s;
    ASSERT_TRUE(s.store->apply(doc(kSetA, 1, "parental")));
    ASSERT_FALSE(s.store->clear());

    s.reopen();
    EXPECT_FALSE(s.store->current());
    // The second restart checks that the first one did not bring the set back onto disk.
    s.reopen();
    EXPECT_FALSE(s.store->current());
    EXPECT_FALSE(fs::exists(s.json()));

    // A personal set may now be applied; should its file be damaged before
    // another apply, the cleared set does not come back either.
    ASSERT_TRUE(s.store->apply(doc(kSetB, 1)));
    // The first apply after a clear drops the cleared set's backup instead of keeping it, so the
    // damaged file below has nothing to fall back to.
    EXPECT_FALSE(fs::exists(s.bak()));
    write_file(s.json(), "garbage");
    s.reopen();
    EXPECT_FALSE(s.store->current());

    // After that, a damaged or missing file falls back to the backup as usual.
    ASSERT_TRUE(s.store->apply(doc(kSetB, 1)));
    ASSERT_TRUE(s.store->apply(doc(kSetB, 2)));
    write_file(s.json(), "garbage");
    s.reopen();
    ASSERT_TRUE(s.store->current());
    EXPECT_EQ(s.store->current()->version, 1u);

    ASSERT_TRUE(s.store->apply(doc(kSetB, 3)));
    ASSERT_TRUE(s.store->apply(doc(kSetB, 4)));
    // Here a missing file does lead back to the backup, unlike after a clear. The store must
    // therefore tell a cleared set from a lost file by more than which of the two files exist.
    fs::remove(s.json());
    s.reopen();
    ASSERT_TRUE(s.store->current());
    EXPECT_EQ(s.store->current()->version, 3u);
}

TEST(RuleStore, ClearThatCannotDeleteTheFileLeavesTheSetApplied) {
    Store s;
    ASSERT_TRUE(s.store->apply(doc(kSetA, 1)));
    // A non-empty folder in place of the file cannot be deleted, even by root.
    fs::remove(s.json());
    write_file(s.json() / "pinned", "x");

    auto error = s.store->clear();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), StoreError::Kind::Io);
    // Only the beginning is compared, as the rest of the message depends on the system.
    EXPECT_EQ(error->text().rfind("falha de E/S ao persistir o documento: ", 0), 0u) << error->text();
    // The set in memory is given up only if the file could be removed, so memory and disk do not
    // disagree.
    ASSERT_TRUE(s.store->current());
    EXPECT_EQ(s.store->current()->ruleset_id, kSetA);
}

TEST(RuleStore, FailedWriteReturnsIoAndKeepsTheState) {
    Store s;
    ASSERT_TRUE(s.store->apply(doc(kSetA, 1)));
    // The temporary sibling cannot be created when a folder stands in its place.
    fs::create_directories(s.dir / "ruleset.tmp" / "x");
    // The write fails before ruleset.json is touched, so file and memory both stay at version 1.
    auto r = s.store->apply(doc(kSetA, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error->kind(), StoreError::Kind::Io);
    EXPECT_EQ(read_file(s.json()), stored(kSetA, 1));
    EXPECT_EQ(s.store->current()->version, 1u);
}

TEST(RuleStore, ConcurrentAppliesLeaveFileAndStateInStep) {
    Store s;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&s, t] {
            // Two threads send set A and two send set B. Some applies are refused, for instance
            // version 5 of a set after its version 7, and which one comes last is open, so the
            // results are ignored.
            for (int v = 1; v <= 10; ++v) (void)s.store->apply(doc(t % 2 ? kSetA : kSetB, v));
        });
    }
    for (auto& th : threads) th.join();
    const auto saved = s.store->saved_digest();
    // The first apply meets an empty store and succeeds, and nothing clears it, so a document must
    // be present.
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved->bytes, read_file(s.json()));
    EXPECT_EQ(saved->digest, sha256_hex(read_file(s.json())));
}

}  // namespace
