/*
 * Exercises a blocklist store in a temporary folder: installing, reloading and looking up lists of
 * names, with the list files and their index kept in agreement. A test writes a source file, hands
 * its path and the SHA-256 of its content to install(), then looks at the returned entry, the
 * snapshot and the files under "blocklists". A second load() on the same data folder plays the
 * next start of the service, which knows only what reached the disk. Two tests feed ListParser and
 * DomainSetBuilder directly, without a store. Two others run the store in a child process, to end
 * it part way through an install or to measure its memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <sstream>

#include "base/paths.h"
#include "rules/categories.h"
#include "log_capture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace murvello_service::rules::categories;
using murvello_test::LogCapture;
using murvello_test::read_file;
using murvello_test::TempDir;
using murvello_test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// SHA-256 of the bytes as 64 lower-case hex digits, the form in which the store keeps digests and
// quotes them in its error texts. Tests compare against this result directly, so its letter case
// matters.
std::string digest_hex(const std::string& bytes) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    // Two hex digits and the terminator that snprintf writes.
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        out += buf;
    }
    return out;
}

// "YYYY-MM-DDTHH:MM:SSZ", with a fraction of 3, 6 or 9 digits before the Z.
bool is_utc_time(const std::string& t) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    // The shape has 19 characters, so with the Z the shortest accepted time has 20. This check
    // also keeps the indexing below within the string.
    if (t.size() < shape.size() + 1 || t.back() != 'Z') return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
    }
    // Length of what stands between the seconds and the Z, the dot included: 3, 6 or 9 digits
    // therefore give 4, 7 or 10. For "2024-03-10T05:30:00.500Z", 24 characters, it is 24 - 19 - 1
    // = 4.
    const std::size_t frac = t.size() - shape.size() - 1;
    if (frac == 0) return true;
    if (t[shape.size()] != '.' || (frac != 4 && frac != 7 && frac != 10)) return false;
    return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(shape.size()) + 1, t.end() - 1,
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Replaces the first occurrence only, and returns the text unchanged when `from` is not in it. A
// test that builds a broken index entry this way must therefore quote the original entry exactly.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

std::string upper(std::string s) {
    // Through unsigned char, because toupper is undefined for negative values other than EOF.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Names of the files and folders directly inside `folder`. Sorted, since directory_iterator gives
// no fixed order and the tests compare whole lists. Throws when the folder does not exist, so a
// check for an empty result also shows that the folder is there.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own pair of folders: one the store works in, one for the sources handed to
// it. They are kept apart so that folder_names(blocklists()) shows nothing but what the store
// itself left behind.
class CategoryStoreTest : public ::testing::Test {
protected:
    // Writes list content as a source file the app would hand over; returns its path.
    std::string source(const std::string& content, const std::string& name = "src.txt") {
        // With the default name each call replaces the previous source, which suits an install
        // that follows at once. Sources that must exist side by side need names of their own.
        const fs::path p = src_dir_ / name;
        write_file(p, content);
        return p.string();
    }
    // Builds a new store from what is on disk. Calling it again within a test stands for a restart
    // of the service.
    std::shared_ptr<CategoryStore> load() { return CategoryStore::load(data_.path()); }
    fs::path blocklists() const { return data_.path() / "blocklists"; }

    TempDir data_;
    TempDir src_dir_;
};

}  // namespace

TEST_F(CategoryStoreTest, RefusesBadRequestsWithTheirTextsAndTouchesNothing) {
    auto store = load();
    const std::string list = "example.com\n";
    const std::string path = source(list);
    struct Case {
        std::string category;
        std::string sha;
        CategoryError::Kind kind;
        std::string text;
    };
    // Dropping one digit leaves 63, a wrong length; putting a "g" in front restores 64 but with a
    // character that is not hexadecimal. The two cases thus test length and alphabet separately.
    const std::string sha63 = digest_hex(list).substr(1);
    const std::string with_g = "g" + sha63;
    // Each case has one thing wrong. "Adult" comes with the right digest, so only the category's
    // letter case can refuse it; the last digest is well formed and fails only once compared with
    // the digest of the file.
    const std::vector<Case> cases = {
        {"Adult", digest_hex(list), CategoryError::Kind::UnknownCategory, "categoria desconhecida: 'Adult'"},
        {"adult", sha63, CategoryError::Kind::MalformedSha256,
         "sha256 informado não é um hexadecimal de 64 caracteres: '" + sha63 + "'"},
        {"adult", with_g, CategoryError::Kind::MalformedSha256,
         "sha256 informado não é um hexadecimal de 64 caracteres: '" + with_g + "'"},
        {"adult", std::string(64, '0'), CategoryError::Kind::ChecksumMismatch,
         "sha256 do artefato não confere: esperado " + std::string(64, '0') + ", calculado " + digest_hex(list)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category + " " + c.sha);
        try {
            store->install(c.category, "1", path, c.sha);
            // FAIL() returns from the test function instead of throwing, so the catch below cannot
            // swallow it.
            FAIL() << "install accepted";
        } catch (const CategoryError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(describe_error(e), c.text);
            EXPECT_STREQ(e.what(), c.text.c_str());
        }
        // Checked after each case on the same store, so a file or entry left by one refusal is
        // reported under that case's trace.
        EXPECT_TRUE(folder_names(blocklists()).empty());
        EXPECT_TRUE(store->entries().empty());
    }
}

TEST_F(CategoryStoreTest, MissingSourceIsAnIoError) {
    auto store = load();
    try {
        // The digest is well formed, so the refusal comes from the absent file and not from the
        // digest's format.
        store->install("news", "1", (src_dir_ / "absent.txt").string(), std::string(64, 'a'));
        FAIL();
    } catch (const CategoryError& e) {
        EXPECT_EQ(e.kind(), CategoryError::Kind::Io);
        EXPECT_THAT(e.what(), HasSubstr("arquivo de blocklist não encontrado ou ilegível: "));
    }
    EXPECT_TRUE(folder_names(blocklists()).empty());
}

TEST_F(CategoryStoreTest, ListLinesAreNormalisedAndDigestCoversEveryByte) {
    auto store = load();
    // Six lines giving two names. "Example.COM" and "example.com." both become "example.com"
    // (lower case, final dot dropped), the blank line and the two that begin with "#" after
    // leading blanks give nothing, and the last, which has no line end, is kept whole because a
    // "#" further along starts no comment.
    const std::string list = "Example.COM\r\n\r\n \t # comentário\r\nexample.com.\r\n#x.com\nshop.Example.com  # not a comment";
    const auto entry = store->install("adult", "2024.1", source(list), upper(digest_hex(list)));

    EXPECT_EQ(entry.sha256, digest_hex(list));  // stored lower case
    EXPECT_EQ(entry.domain_count, 2u);
    EXPECT_EQ(entry.stored_path, (blocklists() / "adult.txt").string());
    // The stored file is the source byte for byte; normalising affects only the set in memory.
    // Otherwise the digest in the index would not match the file at the next load.
    EXPECT_EQ(read_file(blocklists() / "adult.txt"), list);
    const auto sets = store->snapshot();
    ASSERT_EQ(sets.count("adult"), 1u);
    EXPECT_TRUE(sets.at("adult")->contains("example.com"));
    EXPECT_TRUE(sets.at("adult")->contains("shop.example.com  # not a comment"));
    EXPECT_FALSE(sets.at("adult")->contains("x.com"));
    // contains() does not fold case: the caller has to pass the name already in lower case.
    EXPECT_FALSE(sets.at("adult")->contains("Example.COM"));
}

// An empty list is a valid install. The category is then present with an empty set, which differs
// from a category missing from the snapshot, where at() would throw.
TEST_F(CategoryStoreTest, EmptyListInstallsWithNoNames) {
    auto store = load();
    const auto entry = store->install("games", "1", source(""), digest_hex(""));
    EXPECT_EQ(entry.domain_count, 0u);
    EXPECT_EQ(store->snapshot().at("games")->size(), 0u);
    EXPECT_FALSE(store->snapshot().at("games")->contains(""));
}

TEST_F(CategoryStoreTest, InvalidUtf8IsRefusedAndLeavesNoIncomingFile) {
    auto store = load();
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The digest given is
    // the right one, so the content alone causes the refusal, and the valid first line does not
    // save the rest of the list.
    const std::string list = "ok.com\nbad\xC3\x28.com\n";
    try {
        store->install("video", "1", source(list), digest_hex(list));
        FAIL();
    } catch (const CategoryError& e) {
        EXPECT_EQ(e.kind(), CategoryError::Kind::Io);
        EXPECT_STREQ(e.what(),
                     "arquivo de blocklist não encontrado ou ilegível: stream did not contain valid UTF-8");
    }
    EXPECT_TRUE(folder_names(blocklists()).empty());
}

// Lines and files have their bounds, wherever the line ends (or does not).
TEST_F(CategoryStoreTest, LongLinesAndFilesAreRefused) {
    auto store = load();
    // With the "#" in front this makes a line of exactly kMaxListLineBytes, the longest accepted;
    // the cases with one more "x" are one byte over. The limit holds for comment lines too, with
    // or without a line end.
    const std::string longest(kMaxListLineBytes - 1, 'x');
    const struct {
        std::string list;
        bool accepted;
    } cases[] = {
        {"#" + longest + "\nok.com\n", true},
        {"ok.com\n#" + longest + "\r\n", true},  // the CR is not counted
        {"ok.com\n#" + longest, true},
        {"ok.com\n#" + longest + "x\n", false},
        {"ok.com\n#" + longest + "x", false},
        {std::string(3 << 20, 'a'), false},
    };
    // The last case, 3 MiB without a line end, is far below the file limit, so it must be refused
    // for its line length like the others, and the same text is expected for each refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.size());
        try {
            store->install("video", "1", source(c.list), digest_hex(c.list));
            EXPECT_TRUE(c.accepted);
        } catch (const CategoryError& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(e.kind(), CategoryError::Kind::Io);
            EXPECT_STREQ(e.what(), "arquivo de blocklist não encontrado ou ilegível: linha com mais de 1024 bytes");
        }
    }

    // Refused by its size before a byte is read: it holds no line end.
    const fs::path sparse = src_dir_.path() / "sparse.txt";
    write_file(sparse, "");
    // One byte over the file limit. The added bytes are zeros and form one overlong line, so
    // reading them would give the line-length text; getting the size text instead shows that the
    // size is checked first.
    fs::resize_file(sparse, kMaxListBytes + 1);
    try {
        load_list(sparse);
        FAIL();
    } catch (const CategoryError& e) {
        EXPECT_STREQ(e.what(), "arquivo de blocklist não encontrado ou ilegível: arquivo com mais de 67108864 bytes");
    }
}

TEST_F(CategoryStoreTest, IndexKeepsOneEntryPerCategorySortedByName) {
    auto store = load();
    // Installed in reverse alphabetical order, so the sorted result below cannot come from the
    // order of the installs.
    for (const std::string cat : {"video", "social", "news", "games", "gambling", "adult"}) {
        store->install(cat, "v1", source(cat + ".com\n"), digest_hex(cat + ".com\n"));
    }
    const std::string second = "a.com\nb.com\n";
    // A second install of a category replaces its entry and its file instead of adding another:
    // "news" appears once below, as v2.
    store->install("news", "v2", source(second), digest_hex(second));

    std::vector<std::string> order;
    for (const auto& e : store->entries()) order.push_back(e.category + "@" + e.version);
    EXPECT_THAT(order, ElementsAre("adult@v1", "gambling@v1", "games@v1", "news@v2", "social@v1", "video@v1"));
    EXPECT_EQ(store->snapshot().at("news")->size(), 2u);
    EXPECT_THAT(folder_names(blocklists()),
                ElementsAre("adult.txt", "gambling.txt", "games.txt", "index.json", "news.txt", "social.txt",
                            "video.txt"));

    // The file on disk: pretty-printed, keys in declared order, UTC time.
    const std::string index = read_file(blocklists() / "index.json");
    const std::string news_entry =
        "    {\n"
        "      \"category\": \"news\",\n"
        "      \"version\": \"v2\",\n"
        "      \"sha256\": \"" + digest_hex(second) + "\",\n"
        "      \"stored_path\": \"" + (blocklists() / "news.txt").string() + "\",\n"
        "      \"domain_count\": 2,\n"
        "      \"installed_at\": \"";
    const auto at = index.find(news_entry);
    ASSERT_NE(at, std::string::npos) << index;
    // Takes the characters from the end of the matched text up to the next quote, which is the
    // value of "installed_at". It varies from run to run, so only its form is checked.
    const std::string time = index.substr(at + news_entry.size(), index.find('"', at + news_entry.size()) -
                                                                      (at + news_entry.size()));
    EXPECT_TRUE(is_utc_time(time)) << time;
    // rfind with position 0 can match only at the very start, so this is a prefix test: "adult"
    // must be the first entry in the file.
    EXPECT_EQ(index.rfind("{\n  \"entries\": [\n    {\n      \"category\": \"adult\"", 0), 0u) << index;
    // The file must read back to the entries in memory, with no field lost or rounded by writing
    // it.
    EXPECT_EQ(parse_index(index), store->entries());
}

TEST_F(CategoryStoreTest, ReloadAcceptsListedFilesAndRejectsChangedOnes) {
    {
        // The scope ends the first store before the file is changed, so the second load() has only
        // the disk to go by.
        auto store = load();
        store->install("adult", "a1", source("adult.com\n"), digest_hex("adult.com\n"));
        store->install("social", "s1", source("social.com\n"), digest_hex("social.com\n"));
    }
    // Changes the list but not the index, which still holds the digest of the old content. The
    // next load must notice the difference.
    write_file(blocklists() / "social.txt", "social.com\nextra.com\n");

    // Created before load(), because the lines under test are logged during it.
    LogCapture log;
    auto store = load();
    EXPECT_THAT(log.text(), HasSubstr(" INFO blocklist recarregada categoria=adult versao=\"a1\" dominios=1\n"));
    // "esperado" is the digest the index holds, "calculado" that of the file as found now.
    const std::string reason = "sha256 do artefato não confere: esperado " + digest_hex("social.com\n") +
                               ", calculado " + digest_hex("social.com\nextra.com\n");
    EXPECT_THAT(log.text(), HasSubstr("ERROR artefato de blocklist rejeitado na recarga; categoria fica vazia "
                                      "categoria=social error=" + reason));
    EXPECT_THAT(store->rejected(),
                ElementsAre(RejectedBlocklist{"social", "s1", (blocklists() / "social.txt").string(), reason}));
    EXPECT_EQ(store->snapshot().count("social"), 0u);
    ASSERT_EQ(store->entries().size(), 1u);
    EXPECT_EQ(store->entries()[0].category, "adult");
    EXPECT_TRUE(fs::exists(blocklists() / "social.txt"));  // a rejected file is kept

    // A later install of that category clears the rejection.
    store->install("social", "s2", source("social.com\n"), digest_hex("social.com\n"));
    EXPECT_TRUE(store->rejected().empty());
    EXPECT_TRUE(store->snapshot().at("social")->contains("social.com"));
}

// A file that is listed but gone does not stop the load: the category is set aside with the
// reason, just as a changed file is.
TEST_F(CategoryStoreTest, ReloadRejectsMissingFileAsIoError) {
    {
        auto store = load();
        store->install("news", "n1", source("n.com\n"), digest_hex("n.com\n"));
    }
    fs::remove(blocklists() / "news.txt");
    auto store = load();
    ASSERT_EQ(store->rejected().size(), 1u);
    EXPECT_THAT(store->rejected()[0].reason, HasSubstr("arquivo de blocklist não encontrado ou ilegível: "));
}

TEST_F(CategoryStoreTest, ReloadReadsEveryIndexForm) {
    const std::string list = "Example.com\n";
    write_file(blocklists() / "adult.txt", list);
    const std::string path = (blocklists() / "adult.txt").string();
    const std::string sha = digest_hex(list);
    // Departs on purpose from what the store writes: upper-case digest, an unknown key "x", a time
    // with an offset, and a count of 7 for a list with one name. All of it must be accepted.
    const std::string object_entry = "{\"category\":\"adult\",\"version\":\"1\",\"sha256\":\"" + upper(sha) +
                                     "\",\"stored_path\":\"" + path +
                                     "\",\"domain_count\":7,\"installed_at\":\"2024-03-10T02:30:00-03:00\",\"x\":1}";
    // The same fields by position, without keys, in the order in which the index declares them.
    const std::string array_entry =
        "[\"adult\",\"1\",\"" + sha + "\",\"" + path + "\",7,\"2024-03-10T05:30:00.5Z\"]";
    struct Case {
        std::string name;
        std::string index;
        std::size_t accepted;
        bool warns;
    };
    // Damage anywhere discards the whole index: in "entry without installed_at" the first entry is
    // sound and is dropped with the second. An unknown category costs only its own entry and gives
    // no warning. A repeated "entries" key is an error, not a case where the last one wins.
    const std::vector<Case> cases = {
        {"missing", "", 0, false},
        {"empty object", "{}", 0, false},
        {"other keys", "{\"other\":[1]}", 0, false},
        {"object entry, upper-case digest", "{\"entries\":[" + object_entry + "]}", 1, false},
        {"array forms", "[[" + array_entry + "]]", 1, false},
        {"unknown category dropped", "{\"entries\":[" +
             replaced(object_entry, "\"adult\"", "\"Adult\"") + "]}", 0, false},
        {"syntax error", "{\"entries\":[", 0, true},
        {"entries twice", "{\"entries\":[],\"entries\":[" + object_entry + "]}", 0, true},
        {"entry without installed_at", "{\"entries\":[" + object_entry + "," +
             replaced(object_entry, ",\"installed_at\":\"2024-03-10T02:30:00-03:00\"", "") + "]}", 0, true},
        {"negative count", "{\"entries\":[" + replaced(object_entry, ":7,", ":-7,") + "]}",
         0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed each time so that "missing" really runs without an index. Removing a file that
        // is not there is no error.
        fs::remove(blocklists() / "index.json");
        if (c.name != "missing") write_file(blocklists() / "index.json", c.index);
        LogCapture log;
        auto store = load();
        EXPECT_EQ(store->entries().size(), c.accepted);
        EXPECT_TRUE(store->rejected().empty());
        EXPECT_EQ(store->snapshot().size(), c.accepted);
        if (c.warns) {
            EXPECT_THAT(log.text(), HasSubstr(" WARN índice de blocklists ilegível; recomeçando vazio error="));
        } else {
            EXPECT_EQ(log.text().find("WARN"), std::string::npos) << log.text();
        }
        if (c.accepted == 1) {
            // Kept as read: the count is not recomputed, the time is converted to UTC.
            EXPECT_EQ(store->entries()[0].domain_count, 7u);
            // Equal positions mean that the first "installed_at" is the one followed by this time.
            // 02:30 at offset -03:00 is 05:30 UTC; only the start is compared, as the array form
            // carries a fraction as well.
            EXPECT_EQ(write_index(store->entries()).find("\"installed_at\": \"2024-03-10T05:30:00"),
                      write_index(store->entries()).find("\"installed_at\""));
        }
        if (c.index.find("{\"entries\":[") == 0 && c.warns) {
            EXPECT_EQ(read_file(blocklists() / "index.json"), c.index);  // left as it was
        }
    }
}

// Unlike an index that can be read but not parsed, which restarts empty with a warning, one that
// cannot be read at all makes load() throw.
TEST_F(CategoryStoreTest, UnreadableIndexStopsTheLoad) {
    fs::create_directories(blocklists() / "index.json");  // exists, cannot be read as a file
    EXPECT_THROW(load(), murvello_service::ServiceError);
}

// When "index.json" cannot be written, the list it describes must not change
// either: otherwise the next start finds a list whose digest the index does
// not hold and reports tampering.
TEST_F(CategoryStoreTest, FailedIndexWriteKeepsListAndIndexTogether) {
    const std::string v1 = "old.com\n";
    const std::string v2 = "new.com\n";
    auto store = load();
    store->install("adult", "1", source(v1), digest_hex(v1));
    const std::string index_before = read_file(blocklists() / "index.json");

    // A folder under the temporary's name makes the index write fail while the list file can still
    // be written, which is the failure that could separate the two.
    fs::create_directories(blocklists() / "index.tmp");  // the atomic write's temporary cannot be created
    try {
        store->install("adult", "2", source(v2), digest_hex(v2));
        FAIL() << "install reported success";
    } catch (const CategoryError& e) {
        EXPECT_EQ(e.kind(), CategoryError::Kind::Io);
    }
    try {
        // "adult" has an earlier list that must come back; "gambling" has none, so its new file
        // must be gone. Both ways of undoing an install are covered.
        store->install("gambling", "1", source(v2), digest_hex(v2));
        FAIL() << "install reported success";
    } catch (const CategoryError& e) {
        EXPECT_EQ(e.kind(), CategoryError::Kind::Io);
    }
    EXPECT_EQ(read_file(blocklists() / "adult.txt"), v1);
    EXPECT_FALSE(fs::exists(blocklists() / "gambling.txt"));
    EXPECT_EQ(read_file(blocklists() / "index.json"), index_before);
    EXPECT_THAT(folder_names(blocklists()), ElementsAre("adult.txt", "index.json", "index.tmp"));
    // The store in memory must have stayed at version 1 too, or it would block by a list the disk
    // does not hold.
    EXPECT_EQ(store->entries().at(0).version, "1");
    EXPECT_TRUE(store->snapshot().at("adult")->contains("old.com"));

    fs::remove(blocklists() / "index.tmp");
    auto restarted = load();
    EXPECT_TRUE(restarted->rejected().empty());
    EXPECT_TRUE(restarted->snapshot().at("adult")->contains("old.com"));
    EXPECT_EQ(restarted->snapshot().count("gambling"), 0u);
}

// An install puts a new set in place and leaves the old one untouched for whoever still holds a
// snapshot, so lookups can go on during a reload. A change made in the existing set would break
// the first check.
TEST_F(CategoryStoreTest, SnapshotsKeepTheirSetsAcrossInstalls) {
    auto store = load();
    store->install("news", "1", source("one.com\n"), digest_hex("one.com\n"));
    const auto before = store->snapshot();
    store->install("news", "2", source("two.com\n"), digest_hex("two.com\n"));
    EXPECT_TRUE(before.at("news")->contains("one.com"));
    EXPECT_TRUE(store->snapshot().at("news")->contains("two.com"));
    EXPECT_FALSE(store->snapshot().at("news")->contains("one.com"));
}

TEST_F(CategoryStoreTest, ConcurrentInstallsAllReachTheIndex) {
    auto store = load();
    const std::vector<std::string> cats = {"adult", "gambling", "social", "video", "games", "news"};
    std::vector<std::string> paths;
    // Written before the threads start and each under its own name: with the shared default name
    // one source would replace another and the digests would not match.
    for (const auto& c : cats) paths.push_back(source(c + ".com\n", c + ".src"));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cats.size(); ++i) {
        // `i` is captured by value since the loop goes on changing it; the vectors and the store
        // may be captured by reference because the joins below come before they end. An install
        // that throws here would end the process.
        threads.emplace_back([&, i] { store->install(cats[i], "1", paths[i], digest_hex(cats[i] + ".com\n")); });
    }
    for (auto& t : threads) t.join();
    // Six entries show that no update was lost: an install that wrote the index from entries read
    // before another one finished would drop that other category.
    EXPECT_EQ(parse_index(read_file(blocklists() / "index.json")).size(), cats.size());
    EXPECT_EQ(store->snapshot().size(), cats.size());
    auto restarted = load();
    EXPECT_EQ(restarted->snapshot().size(), cats.size());
    EXPECT_TRUE(restarted->rejected().empty());
}

TEST(ListParser, GivesTheSameNamesWhateverThePieceSizes) {
    std::string text;
    // Every third line ends in LF alone, the others in CR LF, and "last.com" ends with the text,
    // so finish() has to complete it.
    for (int i = 0; i < 3000; ++i) text += "Host" + std::to_string(i) + ".Example.com" + (i % 3 ? "\r\n" : "\n");
    text += "last.com";
    ListParser whole;
    whole.feed(text);
    const auto a = whole.finish();
    ListParser bytewise;
    // One byte per call puts a piece boundary at every possible place, also inside a name and
    // between CR and LF.
    for (char c : text) bytewise.feed(std::string_view(&c, 1));
    const auto b = bytewise.finish();
    ASSERT_EQ(a->size(), 3001u);
    ASSERT_EQ(b->size(), 3001u);
    for (int i = 0; i < 3000; ++i) EXPECT_TRUE(b->contains("host" + std::to_string(i) + ".example.com"));
    EXPECT_TRUE(b->contains("last.com"));
    EXPECT_FALSE(b->contains("host3000.example.com"));
    // A query with a line break cannot match across two stored names.
    EXPECT_FALSE(b->contains("host1.example.com\nhost2.example.com"));
}

// The set is stored sorted in blocks of front-coded names: every stored name
// must be found, and nothing else, whatever block it falls in and however it
// shares its beginning with its neighbours. Checked against std::set.
TEST(DomainSet, FindsExactlyTheStoredNamesAcrossBlocks) {
    std::set<std::string> stored;
    DomainSetBuilder builder;
    // Gives each name to both the builder and the std::set, which serves as the reference for size
    // and lookups.
    auto add = [&](const std::string& n) {
        stored.insert(n);
        builder.add(n);
    };
    // Steps of 3 give 234 names and leave gaps, so "h1.example.com" can be probed as absent. They
    // do not arrive in sorted order ("h12" sorts before "h3"), so the builder has to sort them.
    for (int i = 0; i < 700; i += 3) add("h" + std::to_string(i) + ".example.com");
    // Prefixes of one another, in and across blocks.
    for (const char* n : {"a", "ab", "abc", "abcd", "abd", "b", "example.com", "www.example.com"}) add(n);
    // Bytes above 0x7F sort after ASCII.
    for (const char* n : {"caf\xC3\xA9.br", "cafe.br", "caf\xC3\xA9s.br", "z\xF0\x9F\x98\x80.io"}) add(n);
    add("h3.example.com");  // a duplicate collapses
    const auto set = builder.finish();
    ASSERT_EQ(set->size(), stored.size());

    std::vector<std::string> probes(stored.begin(), stored.end());
    // Near misses around each name: one byte longer, one shorter, another beginning, and the last
    // byte raised by one. Some are stored names themselves, as "abcd" shortened gives "abc" and
    // "a" raised gives "b", so the expected answer is taken from the std::set and not assumed to
    // be false.
    for (const auto& n : stored) {
        probes.push_back(n + "x");
        probes.push_back(n.substr(0, n.size() - 1));
        probes.push_back("0" + n);
        std::string bumped = n;
        bumped.back() = static_cast<char>(bumped.back() + 1);
        probes.push_back(bumped);
    }
    // Also probes the empty name, one before and one after all the stored names ("0" and 0xFF),
    // and some that fall between close neighbours, such as "abca" between "abc" and "abcd".
    for (const char* n : {"", "0", "\xFF", "h1.example.com", "abca", "aa", "ac", "caf\xC3\xA9r.br"}) probes.push_back(n);
    for (const auto& p : probes) EXPECT_EQ(set->contains(p), stored.count(p) == 1) << p;

    // A builder that was given nothing must still give a set that can be asked.
    EXPECT_FALSE(DomainSetBuilder().finish()->contains(""));
    EXPECT_FALSE(DomainSetBuilder().finish()->contains("a"));
}

// A kill at any point of an install leaves a list and an index that agree
// at the next start: the category keeps either its old names or its new ones.
TEST_F(CategoryStoreTest, KillDuringAnInstallNeverUnblocksTheCategory) {
    const std::string v1 = "old.com\n";
    const std::string v2 = "new.com\n";
    const std::string v2_path = source(v2, "v2.txt");
    struct Case {
        const char* step;
        const char* kept;  // the name the category blocks after the restart
        const char* version;
    };
    // Writing the index is what decides. Before it the old list must come back, even when the new
    // file already stands under the list's name; after it the new list and version count.
    const Case cases[] = {
        {"blocklist.previous_kept", "old.com", "1"},
        {"blocklist.list_renamed", "old.com", "1"},
        {"blocklist.index_written", "new.com", "2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.step);
        // Each case starts from nothing but version 1, so files left by the previous kill cannot
        // help or disturb it.
        fs::remove_all(blocklists());
        load()->install("adult", "1", source(v1), digest_hex(v1));

        const int ended = murvello_test::run_in_child([&] {
            auto store = load();
            murvello_service::paths::testing::set_step_observer([&](std::string_view step) {
                // _Exit ends the process at once, without destructors or exit handlers, so no
                // cleanup code of the store runs, much as in a kill.
                if (step == k.step) std::_Exit(9);
            });
            store->install("adult", "2", v2_path, digest_hex(v2));
        });
        // 9 is the code given in the observer, so it proves that the step was reached. If a step
        // were renamed the install would run to its end, and this check would stop the test.
        ASSERT_EQ(ended, 9);

        auto restarted = load();
        EXPECT_TRUE(restarted->rejected().empty());
        ASSERT_EQ(restarted->snapshot().count("adult"), 1u);
        EXPECT_TRUE(restarted->snapshot().at("adult")->contains(k.kept));
        EXPECT_EQ(restarted->entries().at(0).version, k.version);
        // The restored list is the file the index describes, so the next start agrees too.
        EXPECT_EQ(read_file(blocklists() / "adult.txt"), std::string(k.kept) + "\n");
    }
}

namespace {

// Resident memory of the calling process in KiB, from the "VmRSS:" line of /proc. The prefix is 6
// characters long; atoll skips the blanks after it and stops at the unit. Gives -1 when the line
// is not found.
long long resident_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

}  // namespace

// Each list is reloaded (on a pipe connection's thread, while the previous one
// is still in use) without the memory of the lists it replaced staying
// resident: after many reloads the service holds about what it held after one.
TEST_F(CategoryStoreTest, ReloadsGiveTheReplacedListsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer holds freed memory in quarantine, so residency says nothing here";
#endif
    std::string list;
    for (int i = 0; i < 300'000; ++i) list += "site" + std::to_string(i) + ".host" + std::to_string(i % 977) + ".com\n";
    const auto path = source(list);
    const auto digest = digest_hex(list);
    // Swapping with an empty string releases the buffer, which clear() need not do, so the text is
    // not part of the memory the child starts with.
    std::string().swap(list);
    // In a child, so the figures are this process's alone.
    const int ended = murvello_test::run_in_child([&] {
        auto store = load();
        const long long before = resident_kb();
        long long after_first = 0;
        // Holds the latest snapshot, so the previous set is still alive while the next one is
        // built, as in a service that answers lookups during a reload.
        CategorySets in_use;
        for (int reload = 0; reload < 10; ++reload) {
            // A new thread for each reload, joined at once: allocators may keep separate pools per
            // thread, and memory freed there could stay resident where a single thread would have
            // used it again.
            std::thread([&] {
                store->install("adult", std::to_string(reload), path, digest);
                in_use = store->snapshot();
            }).join();
            if (reload == 0) after_first = resident_kb();
        }
        const long long after_all = resident_kb();
        std::fprintf(stderr, "resident growth: %lld KiB after one load, %lld KiB after ten\n", after_first - before,
                     after_all - before);
        // Ten loads may grow the process by at most one and a half times the growth after one:
        // with 20000 KiB after the first, 30000 passes and 30001 does not. The exit code carries
        // the verdict to the parent, 0 for passed and 3 for failed.
        std::_Exit(after_all - before <= (after_first - before) * 3 / 2 ? 0 : 3);
    });
    EXPECT_EQ(ended, 0);
}
