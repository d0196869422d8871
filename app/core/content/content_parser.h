#pragma once

// The strict reader of learning-content packages. A package is either wholly
// valid or refused with a ContentFormatException whose Portuguese message
// names the file, the item and the broken rule; nothing is repaired,
// defaulted or skipped. JSON is read with nlohmann::ordered_json so that the
// written form of each number (3 and 3.0 differ) and member order are kept.
//
// Depends on QtCore and nlohmann-json only (the fuzz target builds it alone).

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "core/content/content_model.h"

namespace murvello {

class ContentFormatException : public std::runtime_error {
public:
    explicit ContentFormatException(const QString& message)
        : std::runtime_error(("ContentFormatException: " + message).toStdString()), message_(message) {}
    const QString& message() const { return message_; }
    QString toString() const { return QStringLiteral("ContentFormatException: ") + message_; }

private:
    QString message_;
};

// The files of a package: a JSON object from path to that file's decoded
// JSON, in the order the set was made (the order of the "fora do catálogo"
// message).
using ContentFiles = nlohmann::ordered_json;

ContentBundle parseContentFiles(const ContentFiles& files);

// A downloaded bundle file: {"schema_version": 1, "files": {...}, "package",
// "version"}.
ContentBundle parseContentBundle(const QByteArray& bytes);

// The paths that content.json names, in reading order, each once; shapes that
// do not match are skipped (the parse reports them).
std::vector<std::string> contentPathsNamedBy(const nlohmann::ordered_json& catalog);

// Decodes one file's text; a decoder failure becomes "{path} não é JSON: {err}".
nlohmann::ordered_json decodeContentFile(const QString& path, const QByteArray& utf8);

}  // namespace murvello
