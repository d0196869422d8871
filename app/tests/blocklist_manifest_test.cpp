/*
 * Checks how a JSON catalog of block lists becomes artifacts, how versions are ordered, and how
 * category names and list addresses turn into file paths and URLs. The parsing tests start from
 * the valid entry() and change it, so a rejection can be traced to the changed field. Bad input
 * falls into two kinds: an entry with a null or unusable value is dropped on its own, while a
 * value of the wrong JSON type throws and fails the whole manifest.
 */
#include <gtest/gtest.h>

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/blocklist_manifest.h"

namespace murvello {
namespace {

using nlohmann::json;
namespace catalog = blocklist_catalog;

// 64 characters, the length of a SHA-256 in hex. The parentheses matter: braces would pick the
// initializer-list constructor and give a two-character string.
const std::string kDigest(64, 'a');

json entry(const char* name = "adult") {
    return json{{"name", name}, {"version", "2025.7"}, {"url", "adult.txt"}, {"sha256", kDigest}, {"entry_count", 10}};
}

QStringList names(const BlocklistManifest& m) {
    QStringList out;
    for (const auto& a : m.artifacts) out << a.name;
    return out;
}

TEST(BlocklistManifestTest, ChoosesTheEntryArray) {
    // A null "categories" counts as absent, so the reader moves on to "artifacts".
    EXPECT_EQ(names(BlocklistManifest::fromJson(json{{"categories", nullptr}, {"artifacts", json::array({entry()})}})),
              QStringList{"adult"});
    // An empty array is still an array: it wins, and the filled "artifacts" is not consulted.
    EXPECT_TRUE(BlocklistManifest::fromJson(json{{"categories", json::array()}, {"artifacts", json::array({entry()})}})
                    .artifacts.empty());
    EXPECT_TRUE(BlocklistManifest::fromJson(json{{"categories", "x"}}).artifacts.empty());
    EXPECT_TRUE(BlocklistManifest::fromJson(json::object()).artifacts.empty());
    // Non-objects are skipped, duplicates both kept in order.
    const auto m = BlocklistManifest::fromJson(
        json{{"generated_at", "2025-07-01T00:00:00Z"},
             {"categories", json::array({1, "x", entry("news"), nullptr, entry("news"), entry("adult")})}});
    EXPECT_EQ(names(m), (QStringList{"news", "news", "adult"}));
}

TEST(BlocklistManifestTest, ReadsEntriesAndDropsUnusableOnes) {
    json old = entry();
    old.erase("name");
    old["category"] = "news";
    // "category" supplies the name when "name" is absent; with both present, as below, "name"
    // wins.
    EXPECT_EQ(BlocklistArtifact::fromJson(old).name, QStringLiteral("news"));
    json both = entry("adult");
    both["category"] = "news";
    EXPECT_EQ(BlocklistArtifact::fromJson(both).name, QStringLiteral("adult"));

    json full = entry();
    full["sha256"] = std::string(64, 'A');
    // The fraction is cut off, not rounded: 1234.9 reads as 1234.
    full["entry_count"] = 1234.9;
    full["delta_from"] = "2025.6";
    full["delta_url"] = "d/adult-2025.6.delta";
    const BlocklistArtifact a = BlocklistArtifact::fromJson(full);
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(a.sha256, QString(64, QLatin1Char('a')));
    EXPECT_EQ(a.entryCount, 1234);
    EXPECT_EQ(a.deltaFrom, QStringLiteral("2025.6"));
    EXPECT_EQ(a.deltaUrl, QStringLiteral("d/adult-2025.6.delta"));
    json noCount = entry();
    noCount.erase("entry_count");
    EXPECT_EQ(BlocklistArtifact::fromJson(noCount).entryCount, 0);
    EXPECT_FALSE(BlocklistArtifact::fromJson(noCount).deltaFrom.has_value());

    struct Case {
        const char* key;
        json value;
    };
    // Lengths 63 and 65 sit on either side of the required 64; the third digest has the right
    // length but ends in a character that is not hex.
    const Case unusable[] = {{"sha256", std::string(63, 'a')}, {"sha256", std::string(65, 'a')},
                             {"sha256", std::string(63, 'a') + "g"}, {"url", nullptr},
                             {"version", ""}, {"name", ""}};
    for (const Case& c : unusable) {
        json e = entry();
        e[c.key] = c.value;
        // Reading a single entry does not throw for these values; it returns an invalid artifact,
        // which the manifest then leaves out.
        EXPECT_FALSE(BlocklistArtifact::fromJson(e).isValid()) << c.key << " " << c.value.dump();
        EXPECT_TRUE(BlocklistManifest::fromJson(json{{"categories", json::array({e})}}).artifacts.empty());
    }
}

TEST(BlocklistManifestTest, AWronglyTypedValueFailsTheWholeRead) {
    for (const auto& [key, value] : std::vector<std::pair<const char*, json>>{
             {"version", 3}, {"entry_count", "12"}, {"url", true}, {"delta_from", 1}, {"name", json::array()}}) {
        // The valid "news" entry comes first in the array, so the throw also shows that entries
        // already read are not returned as a partial result.
        json e = entry();
        e[key] = value;
        EXPECT_THROW(BlocklistManifest::fromJson(json{{"categories", json::array({entry("news"), e})}}),
                     BlocklistTypeError)
            << key;
    }
}

TEST(BlocklistManifestTest, OrdersVersions) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // The first part is compared as text, so "10" sorts before "9"; the second as a number, so 10
    // is above 9 and 07 equals 7. A missing or non-numeric second part counts as 0, and a
    // difference in a third part goes unnoticed.
    const Case cases[] = {{"2024.10", "2024.9", 1}, {"10.0", "9.0", -1}, {"7", "7.0", 0},      {"1.2", "1.10", -1},
                          {"5", "5.x", 0},          {"5.1.7", "5.1.9", 0}, {"2025.07", "2025.7", 0},
                          {"2025-01-02", "2024-12-31", 1}, {"a", "ab", -1}, {"2025.6", "2025.7", -1}};
    for (const Case& c : cases) {
        const int got = catalog::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(BlocklistManifestTest, SanitizesStemsAndResolvesAddresses) {
    EXPECT_EQ(catalog::sanitize(QStringLiteral("adult")), QStringLiteral("adult"));
    // Characters outside the accepted set are removed, not replaced: the accented letter, the
    // slashes and the dots all go, which also keeps "../adult" below inside the blocklists folder.
    EXPECT_EQ(catalog::sanitize(QStringLiteral("vídeo/../x")), QStringLiteral("vdeox"));
    EXPECT_EQ(catalog::sanitize(QStringLiteral("a_b-C9")), QStringLiteral("a_b-C9"));
    // When nothing is left, a fixed stem is used so that the file name is not empty.
    EXPECT_EQ(catalog::sanitize(QString()), QStringLiteral("desconhecida"));
    EXPECT_EQ(catalog::sanitize(QStringLiteral("éçã")), QStringLiteral("desconhecida"));
    EXPECT_EQ(catalog::fileFor(QStringLiteral("/data/app"), QStringLiteral("../adult")),
              QStringLiteral("/data/app/blocklists/adult.txt"));

    const QUrl manifest(QStringLiteral("https://bucket.example/catalog/v1/manifest.json"));
    EXPECT_EQ(catalog::resolve(QStringLiteral("https://cdn.example/x/adult.txt"), manifest),
              QUrl(QStringLiteral("https://cdn.example/x/adult.txt")));
    // Ordinary URL resolution: a relative name replaces "manifest.json", while a leading slash
    // starts again from the host's root.
    EXPECT_EQ(catalog::resolve(QStringLiteral("adult.txt"), manifest),
              QUrl(QStringLiteral("https://bucket.example/catalog/v1/adult.txt")));
    EXPECT_EQ(catalog::resolve(QStringLiteral("/lists/adult.txt"), manifest),
              QUrl(QStringLiteral("https://bucket.example/lists/adult.txt")));
    EXPECT_THROW(catalog::resolve(QStringLiteral("http://[bad"), manifest), BlocklistFormatError);
}

}  // namespace
}  // namespace murvello
