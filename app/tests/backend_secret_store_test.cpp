/*
 * Opens the file-backed secret store on paths in temporary folders and checks what it returns
 * alongside what is on disk. Closing one store and opening another on the same path shows that
 * values live in the file and not in the object. The mode bits are read through stat,
 * independently of the store, to show that others have no access.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/secret_store.h"

// The file that keeps the session and device token on this computer.
namespace murvello {
namespace {

// A failed stat gives 0, so a missing file fails a comparison with 0600 and can't pass for a
// private one. The mask drops the file type bits.
unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

TEST(BackendSecretStore, KeepsValuesAcrossInstancesInAnOwnerOnlyFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath("nested/app/secrets.json");
    {
        auto store = platform::fileSecretStore(path);
        EXPECT_FALSE(store->read("device.token"));
        store->write("device.token", "tok-1");
        store->write("backend.session", "{\"refresh_token\":\"r\"}");
        store->write("device.token", "tok-2");
    }
    EXPECT_EQ(modeOf(path), 0600u);
    auto reopened = platform::fileSecretStore(path);
    EXPECT_EQ(reopened->read("device.token"), std::optional<QString>("tok-2"));
    EXPECT_EQ(reopened->read("backend.session"), std::optional<QString>("{\"refresh_token\":\"r\"}"));
    reopened->remove("device.token");
    // Removing a key that was never written must be harmless: an exception here would fail the
    // test.
    reopened->remove("never.written");
    // A new store reads the file again, so the removal is seen on disk and not just in the memory
    // of `reopened`.
    EXPECT_FALSE(platform::fileSecretStore(path)->read("device.token"));
    EXPECT_TRUE(platform::fileSecretStore(path)->read("backend.session"));
    // No temporary copy is left beside it.
    EXPECT_EQ(QDir(folder.filePath("nested/app")).entryList(QDir::Files), QStringList{"secrets.json"});
}

// A file left readable by others is closed to them when it is opened, before
// any write: reading the secrets is enough.
TEST(BackendSecretStore, AFileOpenToOthersIsMadeOwnerOnlyWhenOpened) {
    QTemporaryDir folder;
    const QString path = folder.filePath("secrets.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"device.token":"tok-1"})");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    auto store = platform::fileSecretStore(path);
    EXPECT_EQ(modeOf(path), 0600u);
    // Loosened again while the store is open, so the 0600 below can come only from the read in
    // between.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0664), 0);
    EXPECT_EQ(store->read("device.token"), std::optional<QString>("tok-1"));
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(BackendSecretStore, ADamagedFileReadsAsEmptyAndIsReplacedOnWrite) {
    QTemporaryDir folder;
    const QString path = folder.filePath("secrets.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{not json");
    }
    ::chmod(QFile::encodeName(path).constData(), 0644);
    auto store = platform::fileSecretStore(path);
    EXPECT_FALSE(store->read("backend.session"));
    store->write("backend.session", "s");
    EXPECT_EQ(store->read("backend.session"), std::optional<QString>("s"));
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(BackendSecretStore, AnUnwritableFolderFailsWithoutTheValueInTheText) {
    QTemporaryDir folder;
    // A plain file stands where the folder should be, so the write fails even for root, whom
    // permission bits wouldn't stop.
    QFile blocker(folder.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto store = platform::fileSecretStore(folder.filePath("blocked/secrets.json"));
    try {
        store->write("device.token", "very-secret-value");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("very-secret-value"), std::string::npos);
    }
}

}  // namespace
}  // namespace murvello
