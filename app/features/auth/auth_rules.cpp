/*
 * Scores passwords, checks form fields and picks layout sizes for the account screens. The free
 * functions hold the rules and take the catalogue, date or width they need as arguments. The
 * AuthRules methods wrap them for QML: they pass in the current catalogue, turn a missing message
 * into "" and carry strength levels as names. A validator returns a message on refusal and nullopt
 * on success, so a filled optional means the input failed.
 */
#include "features/auth/auth_rules.h"

#include <cmath>

#include "core/auth/auth_service.h"
#include "l10n/l10n.h"

namespace murvello::auth_screens {

// The score starts at 1, gains a point for each kind of character found and one more from 12 units
// on. "abcdefgh" scores 2 (weak), "abcdefg1" 3 (fair), "Abcdefg1" 4 (good) and "Abcdefg1!" 5
// (strong).
PasswordStrength passwordStrength(const QString& password) {
    // Length comes first: below 8 units the mix of characters cannot lift the level.
    if (password.size() < 8) return PasswordStrength::weak;
    bool lower = false, upper = false, digit = false, other = false;
    for (const QChar c : password) {
        const char16_t u = c.unicode();
        // Only ASCII letters and digits have their own kinds; a space or an accented letter counts
        // as other.
        if (u >= 'a' && u <= 'z') lower = true;
        else if (u >= 'A' && u <= 'Z') upper = true;
        else if (u >= '0' && u <= '9') digit = true;
        else other = true;
    }
    const int score = 1 + (password.size() >= 12 ? 1 : 0) + int(lower) + int(upper) + int(digit) + int(other);
    if (score <= 2) return PasswordStrength::weak;
    if (score == 3) return PasswordStrength::fair;
    if (score == 4) return PasswordStrength::good;
    return PasswordStrength::strong;
}

QString strengthName(PasswordStrength strength) {
    switch (strength) {
        case PasswordStrength::weak: return QStringLiteral("weak");
        case PasswordStrength::fair: return QStringLiteral("fair");
        case PasswordStrength::good: return QStringLiteral("good");
        case PasswordStrength::strong: return QStringLiteral("strong");
    }
    return QStringLiteral("weak");
}

QString strengthOf(const QString& password) {
    return password.isEmpty() ? QString() : strengthName(passwordStrength(password));
}

// Fair and good both fill two bars, so only the level's name tells them apart.
int strengthBars(PasswordStrength strength) {
    switch (strength) {
        case PasswordStrength::weak: return 1;
        case PasswordStrength::fair:
        case PasswordStrength::good: return 2;
        case PasswordStrength::strong: return 3;
    }
    return 1;
}

AuthDensity authDensityOf(double width) {
    return !std::isnan(width) && width >= 1024 ? AuthDensity::desktop : AuthDensity::mobile;
}

Message validateEmail(const l10n::AppLocalizations& l10n, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return l10n.text("authEmailEmpty");
    if (!AuthService::isValidEmail(trimmed)) return l10n.text("authEmailInvalid");
    return std::nullopt;
}

Message validateSignInPassword(const l10n::AppLocalizations& l10n, const QString& text) {
    if (text.isEmpty()) return l10n.text("authPasswordEmpty");
    return std::nullopt;
}

Message validateNewPassword(const l10n::AppLocalizations& l10n, const QString& text) {
    if (text.isEmpty()) return l10n.text("authPasswordEmpty");
    // The minimum matches the one in passwordStrength, but the score itself is not consulted:
    // "aaaaaaaa" is weak and still passes.
    if (text.size() < 8) return l10n.text("authPasswordShort");
    return std::nullopt;
}

Message validateConfirmationCode(const l10n::AppLocalizations& l10n, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return l10n.text("authCodeEmpty");
    // Only the trimmed length is tested, so " 123456 " passes; the kind of character plays no
    // part.
    if (trimmed.size() != 6) return l10n.text("authCodeLength");
    return std::nullopt;
}

int cooldownSeconds(std::optional<std::chrono::seconds> wait) {
    // A wait of zero seconds stays 0; only an absent one becomes 60.
    return wait ? static_cast<int>(wait->count()) : 60;
}

// One year is taken off because the birthday may still lie ahead: in 2024, a birth year of 2005
// gives 18 and passes, while 2006 gives 17 and does not.
bool isAdultByBirthYear(int birthYear, const QDateTime& now) { return now.date().year() - birthYear - 1 >= 18; }

QList<int> birthYearChoices(const QDate& today) {
    QList<int> years;
    // Both ends are included, which makes 101 years: 2024 down to 1924, for example.
    for (int year = today.year(); year >= today.year() - 100; --year) years.append(year);
    return years;
}

namespace {

const l10n::AppLocalizations& current() { return l10n::L10n::instance()->catalogue(); }

std::optional<PasswordStrength> strengthFromName(const QString& name) {
    // Comparing against strengthName keeps both directions in step, but a new level must also be
    // added to this list to be found.
    for (auto level : {PasswordStrength::weak, PasswordStrength::fair, PasswordStrength::good, PasswordStrength::strong}) {
        if (strengthName(level) == name) return level;
    }
    return std::nullopt;
}

}  // namespace

QString AuthRules::densityOf(double width) const {
    return authDensityOf(width) == AuthDensity::desktop ? QStringLiteral("desktop") : QStringLiteral("mobile");
}

QVariantMap AuthRules::metrics(const QString& density) const {
    // Any text other than "desktop", the empty one included, gets the mobile sizes.
    const bool desk = density == QLatin1String("desktop");
    const double titleSize = desk ? 28 : 30;
    return {
        {QStringLiteral("fieldHeight"), desk ? 48 : 52},
        {QStringLiteral("fieldInset"), desk ? 14 : 16},
        {QStringLiteral("fieldRadius"), desk ? 12 : 14},
        {QStringLiteral("buttonHeight"), desk ? 48 : 54},
        {QStringLiteral("googleHeight"), desk ? 46 : 52},
        {QStringLiteral("googleRadius"), desk ? 12 : 16},
        {QStringLiteral("titleSize"), titleSize},
        {QStringLiteral("titleTracking"), desk ? 0.0 : -0.01 * titleSize},
        {QStringLiteral("subtitleSize"), desk ? 13 : 14},
        {QStringLiteral("subtitleHeight"), desk ? 1.5 : 1.55},
        {QStringLiteral("subtitleGap"), desk ? 6 : 8},
        {QStringLiteral("blockGap"), desk ? 18 : 22},
        {QStringLiteral("primaryGap"), desk ? 18 : 24},
        {QStringLiteral("meterGap"), desk ? 8 : 10},
    };
}

QString AuthRules::normalizeEmail(const QString& text) const { return AuthService::normalizeEmail(text); }

QString AuthRules::emailError(const QString& text) const { return validateEmail(current(), text).value_or(QString()); }

QString AuthRules::signInPasswordError(const QString& text) const {
    return validateSignInPassword(current(), text).value_or(QString());
}

QString AuthRules::newPasswordError(const QString& text) const {
    return validateNewPassword(current(), text).value_or(QString());
}

QString AuthRules::codeError(const QString& text) const {
    return validateConfirmationCode(current(), text).value_or(QString());
}

QString AuthRules::strengthOf(const QString& password) const { return auth_screens::strengthOf(password); }

int AuthRules::barsOf(const QString& strength) const {
    const auto level = strengthFromName(strength);
    // An unknown or empty name fills no bar, which keeps an empty password apart from a weak one
    // with its single bar.
    return level ? strengthBars(*level) : 0;
}

QString AuthRules::strengthLabel(const QString& strength) const {
    if (!strengthFromName(strength)) return QString();
    QString key = strength;
    // "fair" becomes the key "authStrengthFair". The check above has already turned away the empty
    // string, so there is a first character to change.
    key[0] = key[0].toUpper();
    return current().text(QStringLiteral("authStrength") + key);
}

}  // namespace murvello::auth_screens
