/*
 * Brings host names and program paths to one comparable spelling and checks domain patterns.
 * normalizeHostname strips brackets or a port first, then lowers the text and cuts trailing dots;
 * it does not validate, which is left to isValidDomainPattern. That check neither trims nor
 * lowers, but it accepts capitals.
 */
#include "core/rule_engine/host_names.h"

#include <QList>

#include <algorithm>

namespace murvello {

namespace {

bool isAsciiUpper(QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); }
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isAsciiLetterOrDigit(QChar c) {
    return isAsciiDigit(c) || isAsciiUpper(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

}  // namespace

QString asciiLower(const QString& text) {
    qsizetype first = 0;
    while (first < text.size() && !isAsciiUpper(text[first])) ++first;
    // Returning the argument itself keeps the shared buffer; the detach through data() happens
    // only once a capital has been found.
    if (first == text.size()) return text;
    QString lowered = text;
    QChar* data = lowered.data();
    for (qsizetype i = first; i < lowered.size(); ++i) {
        if (isAsciiUpper(data[i])) data[i] = QChar(data[i].unicode() + ('a' - 'A'));
    }
    return lowered;
}

QString normalizeHostname(const QString& text) {
    QString host = text.trimmed();
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        // "[::1]:443" gives "::1": close is 4, so three characters are taken from position 1.
        // Without a closing bracket nothing is unwrapped.
        if (close > 0) host = host.mid(1, close - 1);
    } else {
        const qsizetype colon = host.indexOf(QLatin1Char(':'));
        // A second colon marks an IPv6 address, whose last group must not be cut off as a port:
        // "fe80::1" stays whole, "example.com:8080" loses ":8080", and "example.com:" keeps its
        // colon.
        if (colon > 0 && host.indexOf(QLatin1Char(':'), colon + 1) < 0 && colon + 1 < host.size()) {
            bool digitsOnly = true;
            for (qsizetype i = colon + 1; i < host.size() && digitsOnly; ++i) digitsOnly = isAsciiDigit(host[i]);
            if (digitsOnly) host.truncate(colon);
        }
    }
    host = asciiLower(host);
    qsizetype end = host.size();
    while (end > 0 && host[end - 1] == QLatin1Char('.')) --end;
    if (end != host.size()) host.truncate(end);
    return host;
}

bool isValidDomainLabel(QStringView label) {
    if (label.isEmpty() || label.size() > 63) return false;
    if (!isAsciiLetterOrDigit(label.front()) || !isAsciiLetterOrDigit(label.back())) return false;
    for (QChar c : label) {
        if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('-')) return false;
    }
    return true;
}

bool isValidDomainPattern(const QString& text) {
    QStringView rest(text);
    if (rest.startsWith(QLatin1String("*."))) rest = rest.mid(2);
    if (rest.isEmpty()) return false;
    // split keeps empty parts, so "a..b" and "a.b." fail on an empty label; "*.com" fails because
    // only one label is left.
    const auto labels = rest.split(QLatin1Char('.'));
    if (labels.size() < 2) return false;
    for (const auto& label : labels) {
        if (!isValidDomainLabel(label)) return false;
    }
    return true;
}

QString windowsExecutableName(const QString& path) {
    const QString trimmed = path.trimmed();
    const qsizetype separator =
        std::max(trimmed.lastIndexOf(QLatin1Char('\\')), trimmed.lastIndexOf(QLatin1Char('/')));
    return asciiLower(separator < 0 ? trimmed : trimmed.mid(separator + 1));
}

}  // namespace murvello
