#pragma once

// The block-list catalog of the local backend, built at start from a folder of
// plain lists: one "<category>.txt" per category, one domain per line (blank
// lines and "#" comments are skipped, so a list can be kept by hand). Each
// list is served in the canonical form the app checks (sorted by UTF-8 bytes,
// one line feed after every domain, no duplicates) with its SHA-256 in the
// manifest, so the app's own download and digest check accept it.
//
//   CatalogFolder catalog;
//   QString error;
//   if (!catalog.load("local_backend/catalog", &error)) ...
//   catalog.serve(server.http());   // <base>/catalog/manifest.json
//
// A list's version is its file's modification time in UTC ("20261216.37815":
// the day, then the second of that day), so editing a list and starting
// again publishes a later version that the app fetches. Full lists only: the
// catalog keeps no earlier versions to make deltas from.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace murvello::local_backend {

class HttpServer;

class CatalogFolder {
public:
    struct List {
        QString category;
        QString version;
        QByteArray bytes;  // canonical
        QString sha256;    // lower-case hexadecimal
        int entryCount = 0;
    };

    // False, with the reason in `error`, when the folder has no readable lists,
    // a file name is not a category id or a list is not UTF-8 text.
    bool load(const QString& folder, QString* error);
    const std::vector<List>& lists() const { return lists_; }
    // List addresses are relative to the manifest: "lists/<category>-<version>.txt".
    nlohmann::json manifest() const;
    // Routes "<prefix>/manifest.json" and every list below it; anything else
    // under the prefix (the learning content, the update manifest) finds no
    // route and answers 404, so the app keeps what it ships.
    void serve(HttpServer& http, const QString& prefix = QStringLiteral("/catalog")) const;

    // The canonical form of a list's text; false when it is not UTF-8.
    static bool canonical(const QByteArray& text, QByteArray* out, int* count);

private:
    std::vector<List> lists_;
    QString generatedAt_;
};

}  // namespace murvello::local_backend
