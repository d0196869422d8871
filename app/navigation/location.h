#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace murvello {

// A requested location: a path with an optional query, as in a web address.
// Query values are held decoded.
struct Location {
    QString path;
    QList<QPair<QString, QString>> query;

    // The first value of the key, or none when the key is absent.
    std::optional<QString> queryValue(const QString& key) const;
};

// An empty path counts as "/"; a fragment is dropped; query values are
// form-decoded ("+" is a space, percent escapes are UTF-8 bytes). The path is
// normalised (normalizePath).
Location parseLocation(const QString& text);

// The path with its empty segments dropped ("//resp/" is "/resp"), so the
// redirect and the route matching always judge the same path.
QString normalizePath(const QString& path);

// The location with its path normalised; query and fragment as given.
QString normalizeLocation(const QString& text);

// Form encoding of a query value: letters, digits and "-", ".", "_", "~"
// stay, a space becomes "+", every other character is percent-encoded
// UTF-8 with upper-case hexadecimal digits.
QString formEncode(const QString& value);

// Encoding of one URI component, for ids put into a path: a space is "%20"
// and "/" is escaped, so the id stays one path segment.
QString encodeUriComponent(const QString& value);

// "path?k1=v1&k2=v2" with form-encoded keys and values, keys in the order given.
QString buildLocation(const QString& path, const QList<QPair<QString, QString>>& query);

}  // namespace murvello
