/*
 * Checks the streaming merge of a sorted base list with a delta of "+" and "-" lines, the
 * byte-wise UTF-8 comparison that defines its order, and the file digest. The fixture's merge()
 * writes both inputs to a temporary folder, awaits the merge, and compares the returned digest
 * with one computed from the output file. Failure cases check the exception type and that an
 * earlier output survives.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/delta_merge.h"
#include "core/blocklists/file_transfer.h"
#include "task_wait.h"

namespace murvello {
namespace {

using testing::await;

// A file that cannot be opened gives a marker instead of empty bytes, so it can't pass for a valid
// empty list.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // ASSERT_TRUE returns from this helper alone; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class BlocklistMergeTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Merges base and delta into out/merged.txt; returns the bytes written.
    QByteArray merge(const QByteArray& base, const QByteArray& delta, QString* digest = nullptr) {
        writeFile(path("base.txt"), base);
        writeFile(path("delta.txt"), delta);
        // Nothing here creates "out", so the first merge has to make the folder itself.
        const QString out = path("out/merged.txt");
        const QString got = await(applyDeltaByMerge(path("base.txt"), path("delta.txt"), out));
        const QByteArray bytes = readAll(out);
        EXPECT_EQ(got, sha(bytes));
        // The ".parte" working file must be gone once the merge has succeeded.
        EXPECT_FALSE(QFile::exists(out + QStringLiteral(".parte")));
        if (digest) *digest = got;
        return bytes;
    }
    QTemporaryDir dir;
};

TEST_F(BlocklistMergeTest, MergesDeltasByteForByte) {
    struct Case {
        const char* what;
        QByteArray base;
        QByteArray delta;
        QByteArray expected;
    };
    // Both inputs are walked forward once. In the out-of-order case "-c.com" copies a and b and
    // drops c; "-b.com" then comes too late, because the base already stands at d, and is skipped;
    // "-d.com" still matches. The tolerant case keeps b before a: the base is cleaned of blanks,
    // comments and odd line ends, but not sorted.
    const Case cases[] = {
        {"add and remove", "a.com\nc.com\n", "+b.com\n-c.com\n", "a.com\nb.com\n"},
        {"addition equal to a removed base line is dropped", "a.com\n", "-a.com\n+a.com\n", ""},
        {"removal of an absent domain does nothing", "b.com\n", "-a.com\n+a.com\n", "a.com\nb.com\n"},
        {"tolerant base, empty delta", "  b.com \r\n# comment\r\n\r\na.com\rc.com", "", "b.com\na.com\nc.com\n"},
        {"sign alone is ignored, space after the sign is kept", "b.com\n", "+\n-\n+ a.com\nxq.com\n",
         " a.com\nb.com\n"},
        {"removals out of order are skipped", "a.com\nb.com\nc.com\nd.com\n", "-c.com\n-b.com\n-d.com\n",
         "a.com\nb.com\n"},
        {"duplicate base lines: the removal takes the first", "a.com\na.com\nb.com\n", "-a.com\n", "a.com\nb.com\n"},
        {"duplicate additions are each written", "c.com\n", "+a.com\n+a.com\n", "a.com\na.com\nc.com\n"},
        {"additions past the end of the base", "a.com\n", "+b.com\n+z.com\n", "a.com\nb.com\nz.com\n"},
        {"addition already in the base is written once", "a.com\nb.com\n", "+b.com\n", "a.com\nb.com\n"},
        {"interleaved kinds, comments and CRLF in the delta", "a.com\nb.com\nd.com\n",
         "# delta 1 -> 2\r\n+c.com\r\n-b.com\r\n+e.com\r\n-d.com\r\n", "a.com\nc.com\ne.com\n"},
        {"empty base", "", "+b.com\n+c.com\n", "b.com\nc.com\n"},
        {"utf-8 sorts by bytes", "z.com\n", "+\xC3\xA9.com\n", "z.com\n\xC3\xA9.com\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge(c.base, c.delta), c.expected) << c.what;
    }
}

TEST_F(BlocklistMergeTest, ReadsLongLinesAcrossBufferRefills) {
    // Lines around the reader's buffer size, and a CRLF split across two reads.
    QByteArray base;
    QByteArray expected;
    const QByteArray longName = QByteArray(3 << 20, 'a') + ".com";
    base += longName + "\r\n";
    expected += longName + "\n";
    // Lines take 12 or 13 bytes in turn, so the line ends fall at shifting offsets and some CRLF
    // pairs can straddle a refill.
    for (int i = 0; i < 50000; ++i) {
        const QByteArray name = "b" + QByteArray::number(100000 + i) + ".com";
        base += name + (i % 2 ? "\r\n" : "\n");
        expected += name + "\n";
    }
    EXPECT_EQ(merge(base, QByteArray()), expected);
}

TEST_F(BlocklistMergeTest, InvalidUtf8StopsTheMergeAndKeepsTheOutput) {
    const QString out = path("merged.txt");
    writeFile(out, "old\n");
    // In order: a lead byte without its continuation, an encoded surrogate, an overlong form, and
    // a byte that UTF-8 never uses. The last stands in a comment, so comment lines are validated
    // too before being skipped.
    for (const QByteArray& bad : {QByteArray("a.com\n\xC3\x28.com\n"), QByteArray("\xED\xA0\x80\n"),
                                  QByteArray("\xC0\xAF\n"), QByteArray("#\xFF comment\n")}) {
        writeFile(path("base.txt"), bad);
        writeFile(path("delta.txt"), "+b.com\n");
        EXPECT_THROW(await(applyDeltaByMerge(path("base.txt"), path("delta.txt"), out)), BlocklistFormatError);
        EXPECT_EQ(readAll(out), QByteArray("old\n"));
    }
    // An unreadable base is a file error, kept distinct from the format error for bad content.
    EXPECT_THROW(await(applyDeltaByMerge(path("missing.txt"), path("delta.txt"), out)), BlocklistFileError);
}

TEST(BlocklistCompareTest, ComparesUtf8Bytes) {
    EXPECT_LT(compareUtf8(QStringLiteral("a"), QStringLiteral("b")), 0);
    // When one text is a prefix of the other, the longer one sorts after it.
    EXPECT_EQ(compareUtf8(QStringLiteral("ab"), QStringLiteral("a")), 1);
    EXPECT_LT(compareUtf8(QStringLiteral("z"), QStringLiteral("é")), 0);
    EXPECT_EQ(compareUtf8(QStringLiteral("é"), QStringLiteral("é")), 0);
    // Code-unit order and byte order differ above U+FFFF.
    EXPECT_LT(compareUtf8(QStringLiteral("\uFF5E"), QString::fromUtf8("\xF0\x9F\x98\x80")), 0);
}

TEST_F(BlocklistMergeTest, DigestsFilesOffThread) {
    const QByteArray bytes(3 << 20, 'x');
    writeFile(path("big.bin"), bytes);
    EXPECT_EQ(await(sha256OfFile(path("big.bin"))), sha(bytes));
    writeFile(path("empty.bin"), QByteArray());
    EXPECT_EQ(await(sha256OfFile(path("empty.bin"))),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_THROW(await(sha256OfFile(path("absent.bin"))), BlocklistFileError);
}

}  // namespace
}  // namespace murvello
