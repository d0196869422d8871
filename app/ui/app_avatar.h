#pragma once

// Letter avatars and initials badges that stand in for application icons.

#include <QColor>
#include <QString>

#include "design/colors.h"

namespace murvello::ui {

// The label when it has more than white space, else the identifier; its first
// user-perceived character upper-cased, or "?" when nothing is left.
QString letterOf(const QString& label, const QString& identifier);

// FNV-1a (32 bits) of the text's UTF-8 bytes, modulo the palette length, so an
// application keeps its colour in every list and on every device.
int appAvatarPaletteIndex(const QString& text, int paletteLength);

// Up to two letters of a name: "?" for none, the first letter of one short word,
// the first two letters of a longer word, or the first letters of the first two words.
QString initialsOf(const QString& name);

// WCAG relative luminance (sRGB).
double relativeLuminance(const QColor& color);
// (L + 0.05)² at most 0.15.
bool countsAsDark(const QColor& color);

struct AppAvatarColors {
    QColor background;
    QColor letter;
};

// The palette colour of the identifier, and the letter colour that reads on it:
// the brighter of background and textPrimary on a dark colour, the darker on a light one.
AppAvatarColors appAvatarColors(const design::MurvelloColors& colors, const QString& identifier);

}  // namespace murvello::ui
