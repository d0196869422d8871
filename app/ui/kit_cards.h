#pragma once

// The decisions of the kit's cards, charts, avatars and invite card for QML. Each call is a pure function of its arguments: texts come in the
// language passed (L10n.localeName), so bindings follow a change of language.

#include <QDateTime>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "design/theme.h"

namespace murvello::ui {

class KitCards : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // {background, foreground} of a StatusTone named by text; an unknown name is neutral.
    Q_INVOKABLE QVariantMap statusTone(murvello::design::MurvelloTheme* theme, const QString& tone) const;

    // {gap, barWidth, bars: [{x, width, height}], ticks: [{x, label}]}; ticks are
    // objects with index and label.
    Q_INVOKABLE QVariantMap usageChart(const QVariantList& values, double max, double width,
                                       double areaHeight, const QVariantList& ticks) const;

    Q_INVOKABLE QString letterOf(const QString& label, const QString& identifier) const;
    Q_INVOKABLE int appAvatarPaletteIndex(const QString& text, int paletteLength) const;
    Q_INVOKABLE QString initialsOf(const QString& name) const;
    // {background, letter}
    Q_INVOKABLE QVariantMap appAvatarColors(murvello::design::MurvelloTheme* theme,
                                            const QString& identifier) const;

    // {text, kind: "unknown" | "counting" | "expired"}; an expiry that is not a date counts as absent.
    Q_INVOKABLE QVariantMap inviteValidity(const QVariant& expiresAt, const QDateTime& now,
                                           const QString& localeName) const;
};

}  // namespace murvello::ui
