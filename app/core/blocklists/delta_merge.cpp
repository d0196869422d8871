/*
 * Merges a sorted delta into a sorted block list in one pass, without loading either one whole.
 * Three readers stream the base, the removals and the additions, and the smaller of the current
 * base and addition lines is handled next. Surviving lines go through a buffered writer that
 * hashes the same bytes it writes, so the digest needs no second read. The result takes its final
 * name only after the writer has closed it without error.
 */
#include "core/blocklists/delta_merge.h"

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/domain_lines.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <string>

namespace murvello {
namespace {

constexpr size_t kChunk = 64 * 1024;

// Output of the merge: buffered, hashed as it goes.
class ListWriter {
public:
    explicit ListWriter(const QString& path) : path_(path), file_(std::fopen(QFile::encodeName(path).constData(), "wb")) {
        if (!file_) throw BlocklistFileError(QStringLiteral("não foi possível gravar %1").arg(path));
        buffer_.reserve(kChunk + 4096);
    }
    // Closes the file only when finish() has not done so, as when a reader throws in the middle of
    // the merge; the partial file then stays on disk.
    ~ListWriter() {
        if (file_) std::fclose(file_);
    }
    void put(std::string_view line) {
        buffer_.append(line);
        buffer_.push_back('\n');
        if (buffer_.size() >= kChunk) flush();
    }
    QString finish() {
        flush();
        const int rc = std::fclose(file_);
        // Cleared before the check, so that the throw below does not make the destructor close the
        // file twice.
        file_ = nullptr;
        if (rc != 0) throw BlocklistFileError(QStringLiteral("não foi possível gravar %1").arg(path_));
        return QString::fromLatin1(hash_.result().toHex());
    }

private:
    void flush() {
        if (buffer_.empty()) return;
        hash_.addData(QByteArrayView(buffer_.data(), static_cast<qsizetype>(buffer_.size())));
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            throw BlocklistFileError(QStringLiteral("não foi possível gravar %1").arg(path_));
        buffer_.clear();
    }

    QString path_;
    std::FILE* file_;
    std::string buffer_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
};

}  // namespace

QString applyDeltaByMergeNow(const QString& basePath, const QString& deltaPath, const QString& outputPath) {
    DomainLineReader removals(deltaPath, '-');
    DomainLineReader base(basePath);
    DomainLineReader additions(deltaPath, '+');
    removals.next();
    base.next();
    additions.next();

    QDir().mkpath(QFileInfo(outputPath).absolutePath());
    const QString partial = outputPath + QStringLiteral(".parte");
    QString digest;
    {
        ListWriter out(partial);
        while (base.hasLine() || additions.hasLine()) {
            // Ties go to the base branch, where removals are applied. With base a, c, e and delta
            // -c, +b, +e the output is a, b, e: c is dropped and e is written once.
            if (!additions.hasLine() || (base.hasLine() && compareUtf8(base.line(), additions.line()) <= 0)) {
                const std::string_view b = base.line();
                const bool additionEqual = additions.hasLine() && additions.line() == b;
                while (removals.hasLine() && compareUtf8(removals.line(), b) < 0) removals.next();
                if (removals.hasLine() && removals.line() == b) {
                    removals.next();
                } else {
                    out.put(b);
                }
                // The equal addition is consumed even when b was just removed, so a domain present
                // in all three inputs is left out.
                if (additionEqual) additions.next();
                base.next();   // b points into base's buffer: used up before this
            } else {
                out.put(additions.line());
                additions.next();
            }
        }
        digest = out.finish();
    }
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(partial).toStdString()),
                            std::filesystem::path(QFile::encodeName(outputPath).toStdString()), ec);
    if (ec) throw BlocklistFileError(QStringLiteral("não foi possível renomear %1: %2").arg(partial, QString::fromStdString(ec.message())));
    return digest;
}

}  // namespace murvello
