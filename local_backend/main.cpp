// murvello-local-backend: the backend server as a program, so
// the app can be run against it on one machine. Its data (tables, accounts,
// sessions) lives in one SQLite file and survives a restart; confirmation
// codes and recovery links are printed here instead of being e-mailed.
//
//   murvello-local-backend --data run/backend.sqlite --port 54321 --catalog local_backend/catalog

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "servers/backend_test_server.h"
#include "servers/catalog_folder.h"

namespace {

using murvello::test::BackendTestServer;
using murvello::test::HttpResponse;
using json = nlohmann::json;

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// What the hosted project's procedures do that a guardian needs on one machine:
// a family with its owner, and invites to it.
void installProcedures(BackendTestServer& server) {
    server.setRpc(QStringLiteral("create_family"), [&server](const json& params) {
        const auto caller = server.callerId();
        if (!caller) return BackendTestServer::restError(401, QStringLiteral("42501"), QStringLiteral("não autenticado"));
        const std::string familyId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        json families = server.table(QStringLiteral("families"));
        families.push_back({{"id", familyId},
                            {"name", params.value("p_name", json(""))},
                            {"owner_user_id", caller->toStdString()},
                            {"created_at", nowText().toStdString()}});
        server.setTable(QStringLiteral("families"), families);
        json members = server.table(QStringLiteral("family_members"));
        members.push_back({{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                           {"family_id", familyId},
                           {"user_id", caller->toStdString()},
                           {"role", "guardian"},
                           {"status", "active"},
                           {"display_name", nullptr},
                           {"birth_year", nullptr},
                           {"invite_code", nullptr},
                           {"invite_expires_at", nullptr},
                           {"created_at", nowText().toStdString()}});
        server.setTable(QStringLiteral("family_members"), members);
        return BackendTestServer::rpcResult(familyId);
    });
    server.setRpc(QStringLiteral("create_invite"), [&server](const json& params) {
        if (!server.callerId()) return BackendTestServer::restError(401, QStringLiteral("42501"), QStringLiteral("não autenticado"));
        static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        std::string code;
        for (int i = 0; i < 6; ++i) code += alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)];
        json members = server.table(QStringLiteral("family_members"));
        const json memberId = params.value("p_member_id", json(nullptr));
        const std::string expires = QDateTime::currentDateTimeUtc().addDays(7).toString(Qt::ISODateWithMs).toStdString();
        bool updated = false;
        for (auto& member : members) {
            if (!memberId.is_null() && member.value("id", json()) == memberId) {
                member["invite_code"] = code;
                member["invite_expires_at"] = expires;
                updated = true;
            }
        }
        if (!updated) {
            members.push_back({{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                               {"family_id", params.value("p_family_id", json(nullptr))},
                               {"user_id", nullptr},
                               {"role", params.value("p_role", json("dependent"))},
                               {"status", "invited"},
                               {"display_name", params.value("p_display_name", json(nullptr))},
                               {"birth_year", nullptr},
                               {"invite_code", code},
                               {"invite_expires_at", expires},
                               {"created_at", nowText().toStdString()}});
        }
        server.setTable(QStringLiteral("family_members"), members);
        return BackendTestServer::rpcResult(code);
    });
}

class Store {
public:
    explicit Store(const QString& path)
        : db_(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
        db_.exec("CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    }

    json load() {
        SQLite::Statement read(db_, "SELECT value FROM state WHERE key = 'backend'");
        if (!read.executeStep()) return json::object();
        const std::string text = read.getColumn(0).getString();
        return json::parse(text, nullptr, false);
    }

    void save(const json& state) {
        SQLite::Statement write(db_, "INSERT INTO state (key, value) VALUES ('backend', ?) "
                                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
        write.bind(1, state.dump());
        write.exec();
    }

private:
    SQLite::Database db_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("murvello-local-backend"));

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

    const QString dataPath = parser.value(dataOption);
    QDir().mkpath(QFileInfo(dataPath).absolutePath());
    std::unique_ptr<Store> store;
    try {
        store = std::make_unique<Store>(dataPath);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "murvello-local-backend: cannot open %s: %s\n", dataPath.toUtf8().constData(), error.what());
        return 1;
    }

    murvello::test::CatalogFolder catalog;
    if (parser.isSet(catalogOption)) {
        QString error;
        if (!catalog.load(parser.value(catalogOption), &error)) {
            std::fprintf(stderr, "murvello-local-backend: --catalog: %s\n", error.toUtf8().constData());
            return 2;
        }
    }

    BackendTestServer server;
    // As the hosted project: each user sees their own family's rows, and
    // every write reaches the realtime channels that may see it.
    server.setAccessRules(true);
    server.setLiveChanges(true);
    if (!catalog.lists().empty()) catalog.serve(server.http());
    if (parser.isSet(keyOption)) server.setKey(parser.value(keyOption));
    if (parser.isSet(siteOption)) server.setSiteUrl(QUrl(parser.value(siteOption)));
    server.setConfirmationRequired(true);
    installProcedures(server);
    try {
        server.restore(store->load());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "murvello-local-backend: cannot read %s: %s\n", dataPath.toUtf8().constData(), error.what());
        return 1;
    }
    server.setMailObserver([](const QString& email, const QString& type, const QString& code, const QUrl& link) {
        const QString what = type == QLatin1String("recovery") ? QStringLiteral("Password reset") : QStringLiteral("Confirmation");
        say(QStringLiteral("%1 e-mail for %2: code %3, link %4").arg(what, email, code, link.toString(QUrl::FullyEncoded)));
    });

    // Every request may change something (a session, a row); the data is
    // written once the answer has gone out.
    bool savePending = false;
    const auto scheduleSave = [&] {
        if (savePending) return;
        savePending = true;
        QTimer::singleShot(0, &app, [&] {
            savePending = false;
            try {
                store->save(server.snapshot());
            } catch (const std::exception& error) {
                std::fprintf(stderr, "murvello-local-backend: cannot write %s: %s\n", dataPath.toUtf8().constData(),
                             error.what());
            }
        });
    };
    QObject::connect(&server.http(), &murvello::test::HttpTestServer::requestReceived, &app, scheduleSave);
    QObject::connect(&server, &BackendTestServer::dataChanged, &app, scheduleSave);

    if (!server.start(static_cast<quint16>(port))) {
        std::fprintf(stderr, "murvello-local-backend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    say(QStringLiteral("murvello-local-backend listening on %1 (data: %2)").arg(server.url().toString(), dataPath));
    if (!catalog.lists().empty())
        say(QStringLiteral("Block-list catalog: %1/catalog (%2 categories)")
                .arg(server.url().toString())
                .arg(catalog.lists().size()));
    return app.exec();
}
