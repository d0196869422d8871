// murvello-local-backend: the backend server as a program, so
// the app can be run against it on one machine. Its data (tables, accounts,
// sessions) lives in one SQLite file and survives a restart; confirmation
// codes and recovery links are printed here instead of being e-mailed. The
// remote procedures are the ones the app's test suites meet too
// (servers/procedures/backend_procedures.h).
//
//   murvello-local-backend --data run/backend.sqlite --port 54321 --catalog local_backend/catalog

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "servers/auth/backend_secrets.h"
#include "servers/procedures/backend_procedures.h"
#include "servers/backend_server.h"
#include "servers/catalog_folder.h"

namespace {

using murvello::local_backend::BackendServer;
using murvello::local_backend::CatalogFolder;
using murvello::local_backend::installBackendProcedures;
using json = nlohmann::json;

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

struct Options {
    QString dataPath;
    quint16 port = 0;
    std::optional<QString> key;
    std::optional<QUrl> siteUrl;
    std::optional<QString> catalog;
};

// The command line, or the exit code when it is not one to run with.
std::variant<Options, int> readOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A backend on 127.0.0.1 for running Murvello on one machine."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("SQLite file that keeps the data."),
                                        QStringLiteral("file"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Loopback port (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("Publishable key that requests must carry."),
                                       QStringLiteral("key"));
    const QCommandLineOption siteOption(QStringLiteral("site-url"),
                                        QStringLiteral("Where e-mail links lead back to (default murvello://auth-callback)."),
                                        QStringLiteral("url"));
    const QCommandLineOption catalogOption(
        QStringLiteral("catalog"),
        QStringLiteral("Folder of block lists (<category>.txt) served as the category catalog at <address>/catalog."),
        QStringLiteral("folder"));
    parser.addOptions({dataOption, portOption, keyOption, siteOption, catalogOption});
    parser.process(app);
    if (!parser.isSet(dataOption)) {
        std::fprintf(stderr, "murvello-local-backend: --data <file> is required\n");
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "murvello-local-backend: --port must be a number from 0 to 65535\n");
        return 2;
    }
    Options options;
    options.dataPath = parser.value(dataOption);
    options.port = static_cast<quint16>(port);
    if (parser.isSet(keyOption)) options.key = parser.value(keyOption);
    if (parser.isSet(siteOption)) options.siteUrl = QUrl(parser.value(siteOption));
    if (parser.isSet(catalogOption)) options.catalog = parser.value(catalogOption);
    return options;
}

// A folder made for the data file is its owner's alone.
void makeDataFolder(const QString& dataPath) {
    const QString folder = QFileInfo(dataPath).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// One server per data file: two would each answer writes the other never
// sees. The lock (on <data>.lock, beside it) is the kernel's, so it goes with
// the process however that ends, a crash or kill -9 included. Its descriptor
// stays open for the life of the process. The reason it cannot be taken, if so.
std::optional<QString> lockDataFile(const QString& dataPath) {
    const QFileInfo data(dataPath);
    const QString folder = QFileInfo(data.absolutePath()).canonicalFilePath();
    const QString lockPath = QDir(folder.isEmpty() ? data.absolutePath() : folder).filePath(data.fileName() + QStringLiteral(".lock"));
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return QStringLiteral("cannot open %1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
    const int failure = errno;
    ::close(fd);
    if (failure == EWOULDBLOCK)
        return QStringLiteral("the data file %1 is in use by another murvello-local-backend (it holds %2): stop that "
                              "one first, or give this one another --data file")
            .arg(dataPath, lockPath);
    return QStringLiteral("cannot lock %1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(failure)));
}

// A write-ahead log whose data file is gone (or empty) has nothing to be
// replayed into, and SQLite meets it only as "disk I/O error". It may hold
// the last writes of the file that went, so it is never removed here; an
// empty log or the log's index alone holds no data, and those go. The
// reason not to start, if any.
std::optional<QString> leftoverLog(const QString& dataPath) {
    const QFileInfo data(dataPath);
    if (data.exists() && data.size() > 0) return std::nullopt;
    const QFileInfo log(dataPath + QStringLiteral("-wal"));
    const QFileInfo index(dataPath + QStringLiteral("-shm"));
    if (log.exists() && log.size() > 0)
        return QStringLiteral("%1 is left over from a data file that is gone (%2 is %3): it may hold that file's last "
                              "writes. Put the data file back beside it, or move %1 (and %4) away to start with no data")
            .arg(log.filePath(), dataPath, data.exists() ? QStringLiteral("empty") : QStringLiteral("missing"),
                 index.filePath());
    for (const QFileInfo& empty : {log, index}) {
        if (empty.exists() && !QFile::remove(empty.filePath()))
            return QStringLiteral("%1 is left over from a data file that is gone and cannot be removed").arg(empty.filePath());
    }
    return std::nullopt;
}

// The file holds accounts and sessions: only its owner reads it.
void restrictDataFile(const QString& dataPath) {
    QFile data(dataPath);
    if (!data.exists() && data.open(QIODevice::WriteOnly)) data.close();
    QFile::setPermissions(dataPath, QFile::ReadOwner | QFile::WriteOwner);
}

// As the hosted project: each user sees their own family's rows, and every
// write reaches the realtime channels that may see it.
void configure(BackendServer& server, const Options& options, const CatalogFolder& catalog) {
    server.setAccessRules(true);
    server.setLiveChanges(true);
    // Nobody reads what a test would inspect; kept, it would only grow.
    server.setRecording(false);
    // A connection that sends no whole head in 30 s, or nothing for two
    // minutes, is closed; connections past 256 wait to be accepted, so
    // the process never runs out of descriptors.
    server.http().setTimeouts(30 * 1000, 120 * 1000);
    server.http().setMaxConnections(256);
    if (!catalog.lists().empty()) catalog.serve(server.http());
    if (options.key) server.setKey(*options.key);
    if (options.siteUrl) server.setSiteUrl(*options.siteUrl);
    server.setConfirmationRequired(true);
    installBackendProcedures(server, say);
    server.setMailObserver([](const QString& email, const QString& type, const QString& code, const QUrl& link) {
        const QString what = type == QLatin1String("recovery") ? QStringLiteral("Password reset") : QStringLiteral("Confirmation");
        say(QStringLiteral("%1 e-mail for %2: code %3, link %4").arg(what, email, code, link.toString(QUrl::FullyEncoded)));
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("murvello-local-backend"));
    const auto read = readOptions(app);
    if (const int* exitCode = std::get_if<int>(&read)) return *exitCode;
    const Options& options = std::get<Options>(read);

    makeDataFolder(options.dataPath);
    if (const auto refused = lockDataFile(options.dataPath)) {
        std::fprintf(stderr, "murvello-local-backend: %s\n", refused->toUtf8().constData());
        return 1;
    }
    if (const auto refused = leftoverLog(options.dataPath)) {
        std::fprintf(stderr, "murvello-local-backend: %s\n", refused->toUtf8().constData());
        return 1;
    }
    restrictDataFile(options.dataPath);
    // Access tokens outlive a restart as the sessions do, so their signing key
    // is kept beside the data, as private as it.
    QString keyError;
    const auto signingKey =
        murvello::local_backend::secrets::loadOrCreateKeyFile(options.dataPath + QStringLiteral(".signing-key"), &keyError);
    if (!signingKey) {
        std::fprintf(stderr, "murvello-local-backend: %s\n", keyError.toUtf8().constData());
        return 1;
    }
    CatalogFolder catalog;
    if (options.catalog) {
        QString error;
        if (!catalog.load(*options.catalog, &error)) {
            std::fprintf(stderr, "murvello-local-backend: --catalog: %s\n", error.toUtf8().constData());
            return 2;
        }
    }

    BackendServer server;
    configure(server, options, catalog);
    server.setSigningKey(*signingKey);
    QString error;
    if (!server.open(options.dataPath, &error)) {
        std::fprintf(stderr, "murvello-local-backend: cannot open %s: %s\n", options.dataPath.toUtf8().constData(),
                     error.toUtf8().constData());
        return 1;
    }

    if (!server.start(options.port)) {
        std::fprintf(stderr, "murvello-local-backend: cannot listen on 127.0.0.1:%u\n", unsigned(options.port));
        return 1;
    }
    say(QStringLiteral("murvello-local-backend listening on %1 (data: %2)").arg(server.url().toString(), options.dataPath));
    if (!catalog.lists().empty())
        say(QStringLiteral("Block-list catalog: %1/catalog (%2 categories)")
                .arg(server.url().toString())
                .arg(catalog.lists().size()));
    return app.exec();
}
