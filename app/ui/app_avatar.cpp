/*
 * Works out the letters and colours shown in place of an application icon. Nothing here keeps
 * state, so equal input gives equal output. appAvatarColors hashes the identifier to pick a
 * background from the palette, then uses the luminance helpers to choose whichever of the theme's
 * two colours stands out on it.
 */
#include "ui/app_avatar.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace murvello::ui {

QString letterOf(const QString& label, const QString& identifier) {
    const QString source = label.trimmed().isEmpty() ? identifier.trimmed() : label.trimmed();
    if (source.isEmpty()) return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, source);
    const qsizetype end = finder.toNextBoundary();
    return source.left(end > 0 ? end : source.size()).toUpper();
}

int appAvatarPaletteIndex(const QString& text, int paletteLength) {
    if (paletteLength <= 0) return 0;
    quint32 hash = 0x811C9DC5u;
    for (const char byte : text.toUtf8()) {
        // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed,
        // flipping the upper 24 bits and changing the colour.
        hash ^= static_cast<quint8>(byte);
        hash *= 16777619u;
    }
    return static_cast<int>(hash % static_cast<quint32>(paletteLength));
}

QString initialsOf(const QString& name) {
    const QStringList parts = name.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QStringLiteral("?");
    const QString& first = parts.first();
    if (parts.size() == 1) {
        if (first.size() == 1) return QString(first.at(0).toUpper());
        return QString(first.at(0).toUpper()) + first.at(1).toLower();
    }
    // Only the first two words count: "ana maria silva" gives "Am".
    return QString(first.at(0).toUpper()) + parts.at(1).at(0).toLower();
}

double relativeLuminance(const QColor& color) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
}

bool countsAsDark(const QColor& color) {
    const double shifted = relativeLuminance(color) + 0.05;
    // This holds up to a luminance of about 0.337. Mid grey (128) has 0.216, and 0.266² is about
    // 0.07, so it counts as dark.
    return shifted * shifted <= 0.15;
}

AppAvatarColors appAvatarColors(const design::MurvelloColors& colors, const QString& identifier) {
    const QList<QColor>& palette = colors.avatarPalette;
    AppAvatarColors out;
    // An empty palette is caught here because appAvatarPaletteIndex answers 0 for it, which would
    // be out of range.
    out.background = palette.isEmpty()
                         ? colors.surfaceAlt
                         : palette.at(appAvatarPaletteIndex(identifier, static_cast<int>(palette.size())));
    const bool textIsBrighter =
        relativeLuminance(colors.textPrimary) >= relativeLuminance(colors.background);
    const QColor& brighter = textIsBrighter ? colors.textPrimary : colors.background;
    const QColor& darker = textIsBrighter ? colors.background : colors.textPrimary;
    out.letter = countsAsDark(out.background) ? brighter : darker;
    return out;
}

}  // namespace murvello::ui
