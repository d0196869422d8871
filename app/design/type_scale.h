#pragma once

// Type scales of the adult and the kid screens, and the mono style.

#include <QColor>
#include <QFont>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "design/colors.h"

namespace murvello::design {

// Family names as the font files register them.
inline constexpr char kDisplayFamily[] = "Space Grotesk";
inline constexpr char kReadingFamily[] = "Manrope";
inline constexpr char kKidDisplayFamily[] = "Baloo 2";
inline constexpr char kKidReadingFamily[] = "Nunito";
inline constexpr char kMonoFamily[] = "IBM Plex Mono";

// One text style. Sizes and letter spacing are logical pixels; height is the line
// height as a multiple of the size.
struct TextStyle {
    Q_GADGET
    Q_PROPERTY(QString family MEMBER family CONSTANT)
    Q_PROPERTY(QStringList families READ families CONSTANT)
    Q_PROPERTY(double size MEMBER size CONSTANT)
    Q_PROPERTY(int weight MEMBER weight CONSTANT)
    Q_PROPERTY(double letterSpacing MEMBER letterSpacing CONSTANT)
    Q_PROPERTY(double height MEMBER height CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(bool isSet MEMBER isSet CONSTANT)
    Q_PROPERTY(bool strikeout MEMBER strikeout CONSTANT)
    Q_PROPERTY(QFont font READ font CONSTANT)
    Q_PROPERTY(double lineHeight READ lineHeight CONSTANT)
public:
    QString family;
    QStringList fallbacks;
    double size = 14;
    int weight = 400;
    double letterSpacing = 0;
    double height = 1.0;
    QColor color;
    // False for a slot the scale leaves to the toolkit's default.
    bool isSet = true;
    // Drawn struck through (a task done today).
    bool strikeout = false;

    QStringList families() const;
    QFont font() const;
    // Line height in logical pixels.
    double lineHeight() const { return size * height; }

    Q_INVOKABLE murvello::design::TextStyle withColor(const QColor& value) const;
    Q_INVOKABLE murvello::design::TextStyle withSize(double value) const;
    Q_INVOKABLE murvello::design::TextStyle withWeight(int value) const;
    // Letter spacing in logical pixels.
    Q_INVOKABLE murvello::design::TextStyle withLetterSpacing(double value) const;
    // A text's look changes only through its style: a caller that set one field
    // of a text's font would replace the style's whole font.
    Q_INVOKABLE murvello::design::TextStyle withStrikeout(bool value) const;
    bool operator==(const TextStyle&) const = default;
};

struct TypeScale {
    Q_GADGET
    Q_PROPERTY(murvello::design::TextStyle displayLarge MEMBER displayLarge CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle displayMedium MEMBER displayMedium CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle displaySmall MEMBER displaySmall CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle headlineLarge MEMBER headlineLarge CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle headlineMedium MEMBER headlineMedium CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle headlineSmall MEMBER headlineSmall CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle titleLarge MEMBER titleLarge CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle titleMedium MEMBER titleMedium CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle titleSmall MEMBER titleSmall CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle bodyLarge MEMBER bodyLarge CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle bodyMedium MEMBER bodyMedium CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle bodySmall MEMBER bodySmall CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle labelLarge MEMBER labelLarge CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle labelMedium MEMBER labelMedium CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle labelSmall MEMBER labelSmall CONSTANT)
public:
    TextStyle displayLarge;
    TextStyle displayMedium;
    TextStyle displaySmall;
    TextStyle headlineLarge;
    TextStyle headlineMedium;
    TextStyle headlineSmall;
    TextStyle titleLarge;
    TextStyle titleMedium;
    TextStyle titleSmall;
    TextStyle bodyLarge;
    TextStyle bodyMedium;
    TextStyle bodySmall;
    TextStyle labelLarge;
    TextStyle labelMedium;
    TextStyle labelSmall;

    static TypeScale adult(const MurvelloColors& colors);
    static TypeScale kid(const KidColors& colors);
};

// The mono style: size 12, weight 400 and no letter spacing unless given;
// letter spacing is in ems.
TextStyle monoStyle(const QColor& color, double size = 12, int weight = 400,
                    double letterSpacingEm = 0);
// Mono in textFaint, size 11, letter spacing 0.14 em.
TextStyle monoKicker(const MurvelloColors& colors);

}  // namespace murvello::design

Q_DECLARE_METATYPE(murvello::design::TextStyle)
Q_DECLARE_METATYPE(murvello::design::TypeScale)
