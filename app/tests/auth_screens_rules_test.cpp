/*
 * Checks the plain functions under the account screens through tables of inputs and expected
 * results, with no server, router or view model involved. The clock and the language are passed in
 * as arguments, so the results depend neither on the day of the run nor on the locale set
 * elsewhere. The rows sit on both sides of each limit, which makes them the place to look before
 * moving one.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <limits>

#include "features/auth/auth_rules.h"
#include "l10n/l10n.h"

// The rules behind the account screens: password score, the width that
// switches the two-pane frame, the field messages, the resend wait and the
// age answer of the alerts gate.
namespace murvello::auth_screens {
namespace {

// The rows follow one sum: a point from eight characters, another from twelve, and one for each
// class present among lower case, upper case, digits and other. Up to 2 is weak, 3 fair, 4 good, 5
// and more strong. Below eight characters the result is weak whatever the sum: the seven-character
// row has four classes and would otherwise be good.
TEST(AuthScreenRules, PasswordStrengthScoresLengthAndCharacterClasses) {
    struct Case {
        const char* password;
        PasswordStrength expected;
    };
    const Case cases[] = {
        {"", PasswordStrength::weak},
        {"aB3$xY7", PasswordStrength::weak},          // seven, all four classes
        {"abcdefgh", PasswordStrength::weak},         // 1 + lower = 2
        {"abcd efg", PasswordStrength::fair},         // lower and space: 3
        {"abcd efgh ij", PasswordStrength::good},     // twelve: 1 + 1 + 2 = 4
        {"abcdEFG1", PasswordStrength::good},         // 1 + three classes = 4
        {"abcdEF1!", PasswordStrength::strong},       // 5
        {"abcdEFGH12!?", PasswordStrength::strong},   // 6
        {"açaíaçaí", PasswordStrength::fair},          // non-ASCII letters count as "other"
        {"ABCDEFGHIJKL", PasswordStrength::fair},     // twelve upper case: 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // Decoding matters for the accented row: it has eight characters but twelve bytes. Counted
        // in bytes it would gain the second length point and reach 4, good instead of fair.
        EXPECT_EQ(passwordStrength(QString::fromUtf8(c.password)), c.expected);
    }
    // Meter: good lights the same two bars as fair; empty shows no meter.
    EXPECT_EQ(strengthBars(PasswordStrength::weak), 1);
    EXPECT_EQ(strengthBars(PasswordStrength::fair), 2);
    EXPECT_EQ(strengthBars(PasswordStrength::good), 2);
    EXPECT_EQ(strengthBars(PasswordStrength::strong), 3);
    // An empty field gives an empty name although passwordStrength rates it weak, which is how the
    // meter knows to stay hidden.
    EXPECT_EQ(strengthOf(QString()), QString());
    EXPECT_EQ(strengthOf(QStringLiteral("abc")), QStringLiteral("weak"));
}

TEST(AuthScreenRules, TheTwoPaneFrameStartsAt1024) {
    EXPECT_EQ(authDensityOf(1024), AuthDensity::desktop);
    EXPECT_EQ(authDensityOf(1280), AuthDensity::desktop);
    // The width is compared as it is, without rounding: 1023.9 would otherwise become 1024 and
    // switch the frame.
    EXPECT_EQ(authDensityOf(1023.9), AuthDensity::mobile);
    EXPECT_EQ(authDensityOf(1023), AuthDensity::mobile);
    // A comparison with NaN is false, so a width that is not a number must end up in the narrow
    // arrangement.
    EXPECT_EQ(authDensityOf(std::numeric_limits<double>::quiet_NaN()), AuthDensity::mobile);

    AuthRules rules;
    const auto compact = rules.metrics(rules.densityOf(1023));
    const auto desk = rules.metrics(rules.densityOf(1024));
    EXPECT_EQ(compact.value("buttonHeight").toInt(), 54);
    EXPECT_EQ(desk.value("buttonHeight").toInt(), 48);
    EXPECT_DOUBLE_EQ(compact.value("titleTracking").toDouble(), -0.3);
    EXPECT_DOUBLE_EQ(desk.value("titleTracking").toDouble(), 0);
}

TEST(AuthScreenRules, FieldMessagesInBothLanguages) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    struct Case {
        const char* name;
        // The validators share one signature, so a single table can run them all; the language is
        // an argument and each row is checked in both.
        Message (*validate)(const l10n::AppLocalizations&, const QString&);
        const char* text;
        const char* english;  // null: valid
        const char* portuguese;
    };
    // Address and code are judged after trimming, the new password is not: three spaces, two
    // letters and three spaces make eight characters and pass. The sign-in password has no minimum
    // length, so one character is enough.
    const Case cases[] = {
        {"email empty", validateEmail, "   ", "Enter your email.", "Informe seu e-mail."},
        {"email invalid", validateEmail, "ana@example", "Enter a valid email.", "Digite um e-mail válido."},
        {"email spaces and capitals", validateEmail, "  Ana@Example.COM ", nullptr, nullptr},
        {"sign-in password empty", validateSignInPassword, "", "Enter your password.", "Informe sua senha."},
        {"sign-in password short", validateSignInPassword, "1", nullptr, nullptr},
        {"new password empty", validateNewPassword, "", "Enter your password.", "Informe sua senha."},
        {"new password seven", validateNewPassword, "abcdefg", "The password needs at least 8 characters.",
         "A senha precisa ter pelo menos 8 caracteres."},
        {"new password eight", validateNewPassword, "abcdefgh", nullptr, nullptr},
        {"new password spaces count", validateNewPassword, "   ab   ", nullptr, nullptr},
        {"code empty", validateConfirmationCode, "  ", "Enter the code we sent.", "Digite o código que enviamos."},
        {"code five", validateConfirmationCode, "12345", "The code has six digits.", "O código tem seis dígitos."},
        {"code six", validateConfirmationCode, " 123456 ", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        // The explicit Message gives both branches of the conditional a common type, as a QString
        // and std::nullopt have none.
        EXPECT_EQ(c.validate(en, text), c.english ? Message(QString::fromUtf8(c.english)) : std::nullopt);
        EXPECT_EQ(c.validate(pt, text), c.portuguese ? Message(QString::fromUtf8(c.portuguese)) : std::nullopt);
    }
}

TEST(AuthScreenRules, ResendWaitIsTheBackendsOrAMinute) {
    // A wait named by the backend is used as it is; only a missing one becomes 60.
    EXPECT_EQ(cooldownSeconds(std::chrono::seconds(37)), 37);
    EXPECT_EQ(cooldownSeconds(std::nullopt), 60);
}

TEST(AuthScreenRules, AdultOnlyWhenSurely18ThisYear) {
    const QDateTime newYear(QDate(2025, 1, 1), QTime(0, 0));
    const QDateTime newYearsEve(QDate(2025, 12, 31), QTime(23, 59));
    struct Case {
        int birthYear;
        QDateTime now;
        bool adult;
    };
    // Only the birth year is known, so the last birthday is assumed not to have come yet: age is
    // this year minus birth year minus 1. For 2007 that is 17 throughout 2025 and 18 from the
    // first day of 2026.
    const Case cases[] = {
        {2006, newYear, true},       // 2025 - 2006 - 1 = 18
        {2007, newYearsEve, false},  // 17, even on the last day of the year
        {2007, QDateTime(QDate(2026, 1, 1), QTime(0, 0)), true},
        {1925, newYear, true},
        {2025, newYear, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.birthYear);
        EXPECT_EQ(isAdultByBirthYear(c.birthYear, c.now), c.adult);
    }
    const QList<int> years = birthYearChoices(QDate(2025, 6, 1));
    // Both ends are included, newest first: 2025 - 1925 + 1 = 101.
    EXPECT_EQ(years.size(), 101);
    EXPECT_EQ(years.first(), 2025);
    EXPECT_EQ(years.last(), 1925);
}

}  // namespace
}  // namespace murvello::auth_screens
