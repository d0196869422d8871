#pragma once

// Block-list files as text: the tolerant line reader and the byte order of
// domains. Reading: "\n", "\r\n" or a lone "\r" end a line, lines are trimmed
// of white space, blank lines and lines starting with "#" are skipped; invalid
// UTF-8 anywhere is an error (BlocklistFormatError).

#include <QString>

#include <cstdio>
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

}  // namespace murvello
