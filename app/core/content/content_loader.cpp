/*
 * Assembles a package from separate files through a reader supplied by the caller, then hands the
 * set to the parser. The catalog is read first because it names the other files, which follow one
 * at a time. The first failure ends the whole load with an exception.
 */
#include "core/content/content_loader.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace murvello {

namespace {

QCoro::Task<nlohmann::ordered_json> readJson(ContentTextReader readText, QString path) {
    // Stays empty only on a failed read; an empty file holds a text and fails later, as invalid
    // JSON.
    std::optional<QString> text;
    QString error;
    try {
        auto read = readText(path);
        text = co_await std::move(read);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("falha desconhecida");
    }
    if (!text) throw ContentFormatException(QStringLiteral("não consegui ler %1: %2").arg(path, error));
    co_return decodeContentFile(path, text->toUtf8());
}

}  // namespace

QCoro::Task<ContentBundle> parseContentFrom(ContentTextReader readText) {
    const QString catalogPath = QStringLiteral("content.json");
    auto catalogRead = readJson(readText, catalogPath);
    nlohmann::ordered_json catalog = co_await std::move(catalogRead);
    if (!catalog.is_object()) throw ContentFormatException(catalogPath + QStringLiteral(" precisa ser um objeto JSON"));

    ContentFiles files = ContentFiles::object();
    // Must come before the move below, which empties catalog.
    const std::vector<std::string> paths = contentPathsNamedBy(catalog);
    files[catalogPath.toStdString()] = std::move(catalog);
    for (const auto& path : paths) {
        // The paths are already distinct, so this matters when the catalog names content.json
        // itself, which must not be read again.
        if (files.contains(path)) continue;
        auto read = readJson(readText, QString::fromStdString(path));
        files[path] = co_await std::move(read);
    }
    co_return parseContentFiles(files);
}

}  // namespace murvello
