#include "core/store/database_file.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace murvello {

namespace {

// SQLite gives its journal, WAL and shared-memory files the mode of the main
// file; those left by an older version are corrected here too.
const char* const kSideSuffixes[] = {"-journal", "-wal", "-shm"};

// Thrown when the file cannot be opened for writing by the system.
class DatabaseFileNotWritable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void makeOwnerOnly(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        throw DatabaseFileNotWritable("não foi possível criar o banco local: " + filePath.toStdString());
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    for (const char* suffix : kSideSuffixes) {
        const QByteArray side = path + suffix;
        if (::access(side.constData(), F_OK) == 0) ::chmod(side.constData(), S_IRUSR | S_IWUSR);
    }
}

bool isDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isRefusedWrite(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM;
}


// True when the file holds a sound database; throws what is not damage.
bool passesQuickCheck(SQLite::Database& database) {
    try {
        SQLite::Statement check(database, "PRAGMA quick_check");
        while (check.executeStep()) {
            if (check.getColumn(0).getString() != "ok") return false;
        }
        return true;
    } catch (const SQLite::Exception& error) {
        if (isDamage(error.getErrorCode()) || isDamage(error.getExtendedErrorCode())) return false;
        throw;
    }
}

std::unique_ptr<SQLite::Database> openReadWrite(const QString& filePath) {
    return std::make_unique<SQLite::Database>(filePath.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

bool systemSaysWritable(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

// The whole file in a private in-memory database; the file is only read. A
// file that is damaged too cannot be set aside here: that is thrown.
std::unique_ptr<SQLite::Database> copyIntoMemory(const QString& filePath) {
    SQLite::Database file(filePath.toStdString(), SQLite::OPEN_READONLY);
    if (!passesQuickCheck(file)) {
        throw std::runtime_error("o banco local está danificado e não pode ser gravado: " + filePath.toStdString());
    }
    auto copy = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Backup backup(*copy, file);
    backup.executeStep();
    return copy;
}

OpenedDatabaseFile openReadOnlyCopy(const QString& filePath) {
    OpenedDatabaseFile opened;
    opened.database = copyIntoMemory(filePath);
    opened.readOnlyCopy = true;
    qWarning().noquote() << "O banco local pode ser lido mas não gravado; aberto em memória:" << filePath;
    return opened;
}

}  // namespace

QString damagedFileName(const QString& filePath, const QDateTime& now) {
    return filePath + QStringLiteral(".damaged-") + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

OpenedDatabaseFile openDatabaseFile(const QString& filePath, const QDateTime& now,
                                    const std::function<bool(const QString&)>& writable) {
    const auto mayWrite = writable ? writable : systemSaysWritable;
    const bool exists = QFileInfo::exists(filePath);
    // The journal is written beside the file: a folder that cannot be written
    // fails every change as surely as the file itself.
    if (exists && (!mayWrite(filePath) || !mayWrite(QFileInfo(filePath).absolutePath()))) {
        return openReadOnlyCopy(filePath);
    }
    OpenedDatabaseFile opened;
    bool sound = false;
    try {
        makeOwnerOnly(filePath);
        opened.database = openReadWrite(filePath);
        sound = passesQuickCheck(*opened.database);
    } catch (const SQLite::Exception& error) {
        if (exists && isRefusedWrite(error.getErrorCode())) return openReadOnlyCopy(filePath);
        if (!isDamage(error.getErrorCode()) && !isDamage(error.getExtendedErrorCode())) throw;
    } catch (const DatabaseFileNotWritable&) {
        if (exists) return openReadOnlyCopy(filePath);
        throw;
    }
    if (sound) return opened;

    opened.database.reset();
    QString target = damagedFileName(filePath, now);
    // Two damaged files within one second keep both.
    for (int n = 1; QFileInfo::exists(target); ++n) {
        target = damagedFileName(filePath, now) + QLatin1Char('-') + QString::number(n);
    }
    if (!QFile::rename(filePath, target)) {
        throw std::runtime_error("o banco local está danificado e não pôde ser posto de lado: " +
                                 filePath.toStdString());
    }
    for (const char* suffix : kSideSuffixes) {
        const QString side = filePath + QLatin1String(suffix);
        if (QFileInfo::exists(side)) QFile::rename(side, target + QLatin1String(suffix));
    }
    qWarning().noquote() << "Banco local danificado; posto de lado em" << target << "e recomeçado do zero.";
    makeOwnerOnly(filePath);
    opened.database = openReadWrite(filePath);
    opened.setAside = target;
    return opened;
}

}  // namespace murvello
