#include "core/blocklists/domain_lines.h"

#include "core/blocklists/blocklist_errors.h"

#include <QFile>

#include <climits>
#include <cstdint>
#include <cstring>

namespace murvello {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Plain ASCII runs are the common case: take eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += extra + 1;
    }
    return true;
}

// Length in bytes of a Unicode white-space character at the start (or, with
// `back`, at the end) of s; 0 when there is none.
size_t whiteSpaceAt(std::string_view s, bool back) {
    if (s.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(back ? s.back() : s.front());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    static constexpr std::string_view kWide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80", "\xEF\xBB\xBF"};
    for (std::string_view w : kWide) {
        if (back ? s.ends_with(w) : s.starts_with(w)) return w.size();
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (size_t n = whiteSpaceAt(s, false)) s.remove_prefix(n);
    while (size_t n = whiteSpaceAt(s, true)) s.remove_suffix(n);
    return s;
}

}  // namespace

int compareUtf8(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return int(x) - int(y);
    }
    const auto diff = static_cast<long long>(a.size()) - static_cast<long long>(b.size());
    return diff < 0 ? -1 * int(std::min<long long>(-diff, INT_MAX)) : int(std::min<long long>(diff, INT_MAX));
}

int compareUtf8(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    return compareUtf8(std::string_view(x.constData(), size_t(x.size())), std::string_view(y.constData(), size_t(y.size())));
}

DomainLineReader::DomainLineReader(const QString& path, char prefix)
    : file_(std::fopen(QFile::encodeName(path).constData(), "rb")), path_(path), prefix_(prefix) {
    if (!file_) throw BlocklistFileError(QStringLiteral("não foi possível ler %1").arg(path));
    buffer_.resize(kReadChunk);
}

DomainLineReader::~DomainLineReader() {
    if (file_) std::fclose(file_);
}

// Reads more bytes behind what is still unread; false when nothing came.
bool DomainLineReader::fill() {
    if (eof_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);   // a line longer than the buffer
    const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    if (got == 0) {
        if (std::ferror(file_)) throw BlocklistFileError(QStringLiteral("não foi possível ler %1").arg(path_));
        eof_ = true;
        return false;
    }
    end_ += got;
    return true;
}

bool DomainLineReader::rawLine(std::string_view& out) {
    while (true) {
        const char* base = buffer_.data();
        size_t i = begin_;
        while (i < end_ && base[i] != '\n' && base[i] != '\r') ++i;
        if (i < end_) {
            // A "\r" as the last byte read may be the first half of "\r\n".
            if (base[i] == '\r' && i + 1 == end_ && !eof_) {
                // fill() moves the unread bytes: scan again from the new start.
                fill();
                continue;
            }
            out = std::string_view(buffer_.data() + begin_, i - begin_);
            size_t after = i + 1;
            if (buffer_[i] == '\r' && after < end_ && buffer_[after] == '\n') ++after;
            begin_ = after;
            return true;
        }
        if (!fill()) {
            if (begin_ == end_) return false;
            out = std::string_view(buffer_.data() + begin_, end_ - begin_);   // no line feed after the last line
            begin_ = end_;
            return true;
        }
    }
}

bool DomainLineReader::next() {
    std::string_view raw;
    while (rawLine(raw)) {
        if (!validUtf8(raw))
            throw BlocklistFormatError(QStringLiteral("UTF-8 inválido em %1").arg(path_));
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (prefix_ == 0) {
            line_ = line;
            return has_ = true;
        }
        // The prefix is one ASCII character, so two characters mean two bytes at least.
        if (line.size() < 2 || line.front() != prefix_) continue;
        line_ = line.substr(1);
        return has_ = true;
    }
    line_ = {};
    return has_ = false;
}

}  // namespace murvello
