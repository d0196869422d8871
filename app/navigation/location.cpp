/*
 * Splits location text into a path and decoded query pairs, and builds such text back from its
 * parts. parseLocation and normalizeLocation share normalizePath, so both give the same path for
 * the same text. buildLocation form-encodes each key and value, which formDecode undoes on
 * parsing.
 */
#include "navigation/location.h"

#include <QByteArray>
#include <QStringList>

#include <cstring>

namespace murvello {

namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

QString percentEncode(const QString& value, const char* alsoKept, bool spaceAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = value.toUtf8();
    QString out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // strchr also finds the terminating zero, so a zero byte is ruled out first; otherwise it
        // would be kept raw instead of becoming "%00".
        if (isAsciiAlnum(c) || (c != '\0' && std::strchr(alsoKept, c) != nullptr)) {
            out += QLatin1Char(c);
        } else if (c == ' ' && spaceAsPlus) {
            out += QLatin1Char('+');
        } else {
            // char may be signed: without the cast, byte 0xC3 could turn into a negative index
            // into hex. As unsigned it gives 12 and 3, so "%C3".
            const auto b = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0F]);
        }
    }
    return out;
}

QString formDecode(QString text) {
    // Plus signs go first, while an escaped plus is still "%2B"; after percent decoding the two
    // could not be told apart.
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

}  // namespace

std::optional<QString> Location::queryValue(const QString& key) const {
    for (const auto& [k, v] : query) {
        if (k == key) return v;
    }
    return std::nullopt;
}

Location parseLocation(const QString& text) {
    QString rest = text;
    // The fragment is cut before the query is looked for, so a "?" inside it starts no query.
    const auto hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) rest.truncate(hash);

    Location location;
    const auto question = rest.indexOf(QLatin1Char('?'));
    location.path = normalizePath(question >= 0 ? rest.left(question) : rest);
    if (question < 0) return location;

    const QStringList pairs = rest.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c". A pair without one,
        // such as "flag", gets an empty value, so queryValue still finds the key.
        const auto eq = pair.indexOf(QLatin1Char('='));
        const QString key = eq >= 0 ? pair.left(eq) : pair;
        const QString value = eq >= 0 ? pair.mid(eq + 1) : QString();
        location.query.append({formDecode(key), formDecode(value)});
    }
    return location;
}

QString normalizePath(const QString& path) {
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

QString normalizeLocation(const QString& text) {
    // The path ends at whichever mark comes first, or at the end of the text: "//resp/?a=1"
    // becomes "/resp?a=1".
    qsizetype end = text.size();
    for (const QLatin1Char mark : {QLatin1Char('?'), QLatin1Char('#')}) {
        const auto at = text.indexOf(mark);
        if (at >= 0 && at < end) end = at;
    }
    return normalizePath(text.left(end)) + text.mid(end);
}

QString formEncode(const QString& value) { return percentEncode(value, "-._~", true); }

QString encodeUriComponent(const QString& value) { return percentEncode(value, "-_.!~*'()", false); }

QString buildLocation(const QString& path, const QList<QPair<QString, QString>>& query) {
    QString out = path;
    for (qsizetype i = 0; i < query.size(); ++i) {
        out += i == 0 ? QLatin1Char('?') : QLatin1Char('&');
        out += formEncode(query[i].first) + QLatin1Char('=') + formEncode(query[i].second);
    }
    return out;
}

}  // namespace murvello
