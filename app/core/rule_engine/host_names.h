#pragma once

#include <QString>

// Canonical forms of the names rules store, used both before storing a name and
// when comparing with one already stored. Pure text functions: no network, no
// international-name conversion, no whole-name length check.
namespace murvello {

// Trims, unwraps "[...]" (dropping what follows, such as a port), drops a
// ":digits" port when the text has exactly one colon that is not its first
// character, lowers ASCII letters and removes every trailing dot.
QString normalizeHostname(const QString& text);

// Lowers A-Z only. A text without capitals comes back as the same shared text,
// without a copy.
QString asciiLower(const QString& text);

// A host name of at least two labels, optionally preceded by "*.".
bool isValidDomainPattern(const QString& text);

// 1 to 63 ASCII letters, digits or "-", starting and ending with a letter or digit.
bool isValidDomainLabel(QStringView label);

// The ASCII-lowered file name after the last "\" or "/"; the extension stays.
QString windowsExecutableName(const QString& path);

}  // namespace murvello
