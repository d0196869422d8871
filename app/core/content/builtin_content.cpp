/*
 * Supplies a content reader that loads whole files below a fixed root, reporting open and read
 * errors as exceptions through the task.
 */
#include "core/content/builtin_content.h"

#include <QFile>

#include <stdexcept>

namespace murvello {

namespace {

QCoro::Task<QString> readResourceText(QString fullPath) {
    QFile file(fullPath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw std::runtime_error(file.errorString().toStdString());
    co_return QString::fromUtf8(bytes);
}

}  // namespace

ContentTextReader builtInContentReader(QString root) {
    // Plain concatenation: root has to end with its own slash.
    return [root](QString path) { return readResourceText(root + path); };
}

}  // namespace murvello
