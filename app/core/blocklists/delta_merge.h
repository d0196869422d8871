#pragma once

// Block-list files: the tolerant line reader, the byte order of domains and the
// one-pass merge of a delta into an installed list.
//
// A list this code writes is canonical: one domain per line, each followed by
// a single "\n", no blank or comment lines, ascending by unsigned UTF-8 bytes.
// Reading is tolerant: "\n", "\r\n" or a lone "\r" end a line, lines are
// trimmed, blank lines and lines starting with "#" are skipped; invalid UTF-8
// anywhere is an error (BlocklistFormatError).

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace murvello {

// Negative, zero or positive by the unsigned bytes of the UTF-8 forms; a
// proper prefix sorts first (by the difference of the lengths).
int compareUtf8(const QString& a, const QString& b);
int compareUtf8(std::string_view a, std::string_view b);

// The lines of a list or delta file, streamed. With a prefix, only lines of two
// or more characters that start with it, without it.
class DomainLineReader {
public:
    // Throws BlocklistFileError when the file cannot be opened.
    explicit DomainLineReader(const QString& path, char prefix = 0);
    ~DomainLineReader();
    DomainLineReader(const DomainLineReader&) = delete;
    DomainLineReader& operator=(const DomainLineReader&) = delete;

    // Moves to the next line; false at the end. The line stays valid until the
    // next call.
    bool next();
    bool hasLine() const { return has_; }
    std::string_view line() const { return line_; }

private:
    bool rawLine(std::string_view& out);
    bool fill();

    std::FILE* file_ = nullptr;
    QString path_;
    char prefix_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool has_ = false;
    std::string_view line_;
};

// The merge itself, on the calling thread: writes output + ".parte", then
// renames it over the output. Returns the output's SHA-256 (lower-case hex).
QString applyDeltaByMergeNow(const QString& basePath, const QString& deltaPath, const QString& outputPath);

// The same on a short-lived worker; the caller's loop waits for the result.
QCoro::Task<QString> applyDeltaByMerge(QString basePath, QString deltaPath, QString outputPath);

}  // namespace murvello
