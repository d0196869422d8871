/*
 * Defines the text styles of the adult and kid scales and the monospaced style, and turns a style
 * into a QFont. Each scale is a table of slots filled through one helper, with its colours taken
 * from the set passed in, so a scale belongs to one palette and must be built again for another.
 * The with... methods return changed copies, which lets callers chain them without touching a
 * shared scale.
 */
#include "design/type_scale.h"

#include <cmath>

namespace murvello::design {

namespace {

const QStringList kTextFallbacks = {QStringLiteral("Roboto"), QStringLiteral("sans-serif")};

// letterSpacing is an absolute amount here, unlike the em fraction that monoStyle takes.
TextStyle style(const char* family, double size, int weight, double letterSpacing, double height,
                const QColor& color) {
    TextStyle s;
    s.family = QString::fromLatin1(family);
    s.fallbacks = kTextFallbacks;
    s.size = size;
    s.weight = weight;
    s.letterSpacing = letterSpacing;
    s.height = height;
    s.color = color;
    return s;
}

}  // namespace

QStringList TextStyle::families() const {
    QStringList result{family};
    result.append(fallbacks);
    return result;
}

// The font carries no colour or line height, so whoever draws the text must apply those from the
// style. A size of 16.5 becomes 17 pixels.
QFont TextStyle::font() const {
    QFont f;
    f.setFamilies(families());
    // Qt takes whole pixel sizes; the few half-pixel kid sizes round up.
    f.setPixelSize(static_cast<int>(std::lround(size)));
    // The number is cast unchanged, so weights must already be on the scale of QFont::Weight.
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setStrikeOut(strikeout);
    return f;
}

TextStyle TextStyle::withStrikeout(bool value) const {
    TextStyle s = *this;
    s.strikeout = value;
    return s;
}

TextStyle TextStyle::withLetterSpacing(double value) const {
    TextStyle s = *this;
    s.letterSpacing = value;
    return s;
}

TextStyle TextStyle::withColor(const QColor& value) const {
    TextStyle s = *this;
    s.color = value;
    return s;
}

// Letter spacing isn't rescaled: displayLarge at half its size would still have -1.54.
TextStyle TextStyle::withSize(double value) const {
    TextStyle s = *this;
    s.size = value;
    return s;
}

TextStyle TextStyle::withWeight(int value) const {
    TextStyle s = *this;
    s.weight = value;
    return s;
}

// Tight spacing is worked out by hand per size, for example -0.035 em at 44 gives -1.54.
TypeScale TypeScale::adult(const MurvelloColors& c) {
    TypeScale t;
    const char* D = kDisplayFamily;
    const char* R = kReadingFamily;
    t.displayLarge = style(D, 44, 700, -1.54, 1.0, c.textPrimary);
    t.displayMedium = style(D, 30, 700, -0.75, 1.12, c.textPrimary);
    t.displaySmall = style(D, 27, 700, -0.27, 1.2, c.textPrimary);
    t.headlineMedium = style(D, 24, 700, 0, 1.2, c.textPrimary);
    t.headlineSmall = style(D, 20, 700, 0, 1.25, c.textPrimary);
    t.titleLarge = style(D, 17, 600, -0.17, 1.3, c.textPrimary);
    t.titleMedium = style(D, 15, 600, 0, 1.3, c.textPrimary);
    t.titleSmall = style(R, 15, 700, 0, 1.35, c.textPrimary);
    t.bodyLarge = style(R, 15, 400, 0, 1.6, c.textBody);
    t.bodyMedium = style(R, 14, 400, 0, 1.55, c.textBody);
    t.bodySmall = style(R, 13, 400, 0, 1.5, c.textMuted);
    t.labelLarge = style(D, 16, 600, -0.16, 1.2, c.textPrimary);
    t.labelMedium = style(R, 14, 700, 0, 1.3, c.textPrimary);
    t.labelSmall = style(R, 12, 500, 0, 1.35, c.textSubtle);
    // Not set by the adult scale: the toolkit's default for the slot.
    t.headlineLarge = style(R, 32, 400, 0, 1.25, c.textPrimary);
    // Must follow the assignment above, which replaces the whole style, flag included.
    t.headlineLarge.isSet = false;
    return t;
}

// Fills headlineLarge as a real slot, so its isSet flag is left alone.
TypeScale TypeScale::kid(const KidColors& c) {
    TypeScale t;
    const char* D = kKidDisplayFamily;
    const char* R = kKidReadingFamily;
    t.displayLarge = style(D, 42, 800, 0, 1.0, c.ink);
    t.displayMedium = style(D, 34, 700, 0, 1.0, c.ink);
    t.displaySmall = style(D, 27, 800, 0, 1.0, c.ink);
    t.headlineLarge = style(D, 25, 800, 0, 1.14, c.ink);
    t.headlineMedium = style(D, 24, 700, -0.48, 1.25, c.ink);
    t.headlineSmall = style(D, 23, 700, -0.23, 1.3, c.ink);
    t.titleLarge = style(D, 22, 800, -0.2, 1.2, c.ink);
    t.titleMedium = style(D, 19, 800, 0, 1.18, c.ink);
    t.titleSmall = style(D, 16.5, 700, 0, 1.22, c.ink);
    t.bodyLarge = style(R, 15, 600, 0, 1.4, c.ink);
    t.bodyMedium = style(R, 14, 500, 0, 1.5, c.inkSoft);
    t.bodySmall = style(R, 12.5, 700, 0, 1.4, c.inkSoft);
    t.labelLarge = style(D, 16, 700, 0, 1.2, c.ink);
    t.labelMedium = style(R, 13, 800, 0, 1.4, c.ink);
    t.labelSmall = style(D, 11.5, 700, 0, 1.3, c.ink);
    return t;
}

// Has its own fallbacks so that a missing font is replaced by another fixed-width one.
TextStyle monoStyle(const QColor& color, double size, int weight, double letterSpacingEm) {
    TextStyle s;
    s.family = QString::fromLatin1(kMonoFamily);
    s.fallbacks = {QStringLiteral("Roboto Mono"), QStringLiteral("Consolas"),
                   QStringLiteral("monospace")};
    s.size = size;
    s.weight = weight;
    // Converts em to an absolute amount; for monoKicker, 0.14 times 11 is 1.54.
    s.letterSpacing = letterSpacingEm * size;
    s.height = 1.3;
    s.color = color;
    return s;
}

TextStyle monoKicker(const MurvelloColors& colors) { return monoStyle(colors.textFaint, 11, 400, 0.14); }

}  // namespace murvello::design
