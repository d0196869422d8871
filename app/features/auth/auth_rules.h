#pragma once

// The rules the account screens share: the password score, the window width
// that switches the two-pane arrangement, the field validators, the wait
// before a new confirmation code, and the age answer of the alerts gate.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

#include "l10n/catalogue.h"

namespace murvello::auth_screens {

enum class PasswordStrength { weak, fair, good, strong };
PasswordStrength passwordStrength(const QString& password);
// "weak", "fair", "good", "strong".
QString strengthName(PasswordStrength strength);
// "" for an empty password, else the name of its level.
QString strengthOf(const QString& password);
// How many of the meter's three bars the level fills.
int strengthBars(PasswordStrength strength);

enum class AuthDensity { mobile, desktop };
// Desktop from 1024 logical pixels on; a width that is not a number is compact.
AuthDensity authDensityOf(double width);

using Message = std::optional<QString>;
Message validateEmail(const l10n::AppLocalizations& l10n, const QString& text);
// Sign-in: anything typed passes.
Message validateSignInPassword(const l10n::AppLocalizations& l10n, const QString& text);
// A new password: at least 8 UTF-16 units, untrimmed.
Message validateNewPassword(const l10n::AppLocalizations& l10n, const QString& text);
Message validateConfirmationCode(const l10n::AppLocalizations& l10n, const QString& text);

// The wait before the first resend: the backend's, or a minute.
int cooldownSeconds(std::optional<std::chrono::seconds> wait);

// Surely 18 even if this year's birthday has not come yet.
bool isAdultByBirthYear(int birthYear, const QDateTime& now);
// The years offered, newest first: this year down to a hundred years before.
QList<int> birthYearChoices(const QDate& today);

// The same rules for QML, in the current language (messages: "" when valid).
class AuthRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // "mobile" or "desktop".
    Q_INVOKABLE QString densityOf(double width) const;
    // The sizes of a density: fieldHeight, fieldInset, fieldRadius, buttonHeight,
    // googleHeight, googleRadius, titleSize, titleTracking, subtitleSize,
    // subtitleHeight, subtitleGap, blockGap, primaryGap, meterGap.
    Q_INVOKABLE QVariantMap metrics(const QString& density) const;
    // Trimmed and in lower case.
    Q_INVOKABLE QString normalizeEmail(const QString& text) const;
    Q_INVOKABLE QString emailError(const QString& text) const;
    Q_INVOKABLE QString signInPasswordError(const QString& text) const;
    Q_INVOKABLE QString newPasswordError(const QString& text) const;
    Q_INVOKABLE QString codeError(const QString& text) const;
    // "" for an empty text, else the level's name.
    Q_INVOKABLE QString strengthOf(const QString& password) const;
    Q_INVOKABLE int barsOf(const QString& strength) const;
    // The level word in the current language.
    Q_INVOKABLE QString strengthLabel(const QString& strength) const;
};

}  // namespace murvello::auth_screens
