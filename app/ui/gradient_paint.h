#pragma once

// Paints a gradient token into a rounded box or through a glyph, optionally with a
// soft glow around the box. Painted with QPainter so that it looks the same on
// every scene-graph backend, the software one of the offscreen tests included.

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "design/colors.h"

namespace murvello::ui {

class GradientPaint : public QQuickPaintedItem {
    Q_OBJECT
    // A LinearGradientFill (e.g. theme.colors.pulseGradient).
    Q_PROPERTY(QVariant fill READ fill WRITE setFill NOTIFY changed)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
    // When set, the gradient shows only where this text is drawn in glyphFamily.
    Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY changed)
    Q_PROPERTY(QString glyphFamily READ glyphFamily WRITE setGlyphFamily NOTIFY changed)
    // A glow of this colour around the box, fading out over glowRadius.
    Q_PROPERTY(QColor glowColor READ glowColor WRITE setGlowColor NOTIFY changed)
    Q_PROPERTY(double glowRadius READ glowRadius WRITE setGlowRadius NOTIFY changed)

public:
    explicit GradientPaint(QQuickItem* parent = nullptr);

    QVariant fill() const { return QVariant::fromValue(fill_); }
    void setFill(const QVariant& fill);
    double radius() const { return radius_; }
    void setRadius(double radius);
    QString glyph() const { return glyph_; }
    void setGlyph(const QString& glyph);
    QString glyphFamily() const { return glyphFamily_; }
    void setGlyphFamily(const QString& family);
    QColor glowColor() const { return glowColor_; }
    void setGlowColor(const QColor& color);
    double glowRadius() const { return glowRadius_; }
    void setGlowRadius(double radius);

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    void touch();

    design::LinearGradientFill fill_;
    double radius_ = 0;
    QString glyph_;
    QString glyphFamily_;
    QColor glowColor_ = Qt::transparent;
    double glowRadius_ = 0;
};

}  // namespace murvello::ui
