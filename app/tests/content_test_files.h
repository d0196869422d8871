#pragma once

// Files on disk for the suites whose services download into a folder of their
// own (content packages, update packages): writing a fixture, the digest a
// manifest names, and the folder source the services ask for.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace murvello::testing {

inline QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Writes `bytes` at `path`, making its folders.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

inline QCoro::Task<QString> folderNamed(QString dir) { co_return dir; }

// A folder source that always answers `dir`.
inline std::function<QCoro::Task<QString>()> fixedFolderSource(QString dir) {
    return [dir] { return folderNamed(dir); };
}

}  // namespace murvello::testing
