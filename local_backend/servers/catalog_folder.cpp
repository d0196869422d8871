/*
 * Turns a folder of plain text lists into HTTP routes in two steps. The load step normalises each
 * file and records its version, digest and entry count in memory; the serving step then builds the
 * manifest and registers routes from those records. Loading therefore has to succeed first, since
 * a failed load can leave behind the lists read before the fault. Nothing is read from disk while
 * a request is answered.
 */
#include "servers/catalog_folder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

#include "servers/http/http_server.h"

namespace murvello::local_backend {

bool CatalogFolder::canonical(const QByteArray& text, QByteArray* out, int* count) {
    // Stateless makes a sequence cut off at the end of the text an error instead of holding it
    // back for a next call. Decoding runs when the result becomes a QString, so hasError() means
    // something only after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(text);
    if (decoder.hasError()) return false;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    std::vector<QByteArray> domains;
    for (const QString& line : decoded.split(lineEnd)) {
        const QString domain = line.trimmed();
        // Only whole-line comments are dropped: text after a domain on the same line stays part of
        // the entry. Letter case is kept too.
        if (domain.isEmpty() || domain.startsWith(QLatin1Char('#'))) continue;
        domains.push_back(domain.toUtf8());
    }
    // QByteArray orders as unsigned bytes: the order the app merges in.
    std::sort(domains.begin(), domains.end());
    // unique() removes only neighbouring duplicates, so it relies on the sort. The lines "b.com",
    // "# x", "a.com", "b.com" end as "a.com\nb.com\n" with a count of 2.
    domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
    out->clear();
    for (const QByteArray& domain : domains) *out += domain + '\n';
    *count = int(domains.size());
    return true;
}

bool CatalogFolder::load(const QString& folder, QString* error) {
    lists_.clear();
    const QDir dir(folder);
    if (!dir.exists()) {
        *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    // The file name is the category id the rules name, so it must survive
    // the app's own file naming unchanged.
    static const QRegularExpression categoryId(QStringLiteral("^[A-Za-z0-9_-]+$"));
    for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        // Strips only the last suffix: "ads.old.txt" gives "ads.old", whose dot fails the check
        // and ends the whole load.
        const QString category = file.completeBaseName();
        if (!categoryId.match(category).hasMatch()) {
            *error = QStringLiteral("%1: a category's file is named <id>.txt, the id made of letters, digits, _ and -")
                         .arg(file.fileName());
            return false;
        }
        QFile input(file.filePath());
        if (!input.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(file.filePath(), input.errorString());
            return false;
        }
        List list;
        list.category = category;
        if (!canonical(input.readAll(), &list.bytes, &list.entryCount)) {
            *error = QStringLiteral("%1 is not UTF-8 text").arg(file.filePath());
            return false;
        }
        const QDateTime changed = file.lastModified().toUTC();
        // A file changed at 10:30:15 UTC has 37815000 ms since midnight, which gives ".37815".
        list.version = changed.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('.') +
                       QString::number(changed.time().msecsSinceStartOfDay() / 1000);
        // Hashes the canonical bytes that are served, so the digest can differ from that of the
        // file on disk.
        list.sha256 = QString::fromLatin1(QCryptographicHash::hash(list.bytes, QCryptographicHash::Sha256).toHex());
        lists_.push_back(std::move(list));
    }
    if (lists_.empty()) {
        *error = QStringLiteral("%1 holds no <category>.txt lists").arg(folder);
        return false;
    }
    generatedAt_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return true;
}

nlohmann::json CatalogFolder::manifest() const {
    nlohmann::json categories = nlohmann::json::array();
    for (const auto& list : lists_) {
        categories.push_back({{"name", list.category.toStdString()},
                              {"version", list.version.toStdString()},
                              {"url", QStringLiteral("lists/%1-%2.txt").arg(list.category, list.version).toStdString()},
                              {"sha256", list.sha256.toStdString()},
                              {"entry_count", list.entryCount}});
    }
    return {{"generated_at", generatedAt_.toStdString()}, {"categories", categories}};
}

void CatalogFolder::serve(HttpServer& http, const QString& prefix) const {
    const QByteArray manifestBytes = QByteArray::fromStdString(manifest().dump(2));
    http.route("GET", prefix + QStringLiteral("/manifest.json"),
               [manifestBytes](const HttpRequest&) { return HttpResponse::json(200, manifestBytes); });
    for (const auto& list : lists_) {
        // The handler captures its own copy, so it stays valid after a later load() or the
        // catalog's destruction.
        const QByteArray bytes = list.bytes;
        http.route("GET", prefix + QStringLiteral("/lists/%1-%2.txt").arg(list.category, list.version),
                   [bytes](const HttpRequest&) { return HttpResponse::bytes(200, bytes, "text/plain; charset=utf-8"); });
    }
}

}  // namespace murvello::local_backend
