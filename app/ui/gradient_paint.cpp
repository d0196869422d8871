/*
 * Draws a gradient through a rounded box or the outlines of a text, over an optional glow. Setters
 * store a value and call touch, which emits the one shared signal and schedules a repaint; paint
 * then works out the geometry afresh from the stored fields and the item's size. The glow goes
 * first so that the shape lies on top of it.
 */
#include "ui/gradient_paint.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace murvello::ui {

GradientPaint::GradientPaint(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void GradientPaint::touch() {
    emit changed();
    update();
}

// There is no equality test, so each assignment repaints. A variant that cannot convert yields a
// default-constructed fill.
void GradientPaint::setFill(const QVariant& fill) {
    fill_ = fill.value<design::LinearGradientFill>();
    touch();
}

void GradientPaint::setRadius(double radius) {
    if (radius == radius_) return;
    radius_ = radius;
    touch();
}

void GradientPaint::setGlyph(const QString& glyph) {
    if (glyph == glyph_) return;
    glyph_ = glyph;
    touch();
}

void GradientPaint::setGlyphFamily(const QString& family) {
    if (family == glyphFamily_) return;
    glyphFamily_ = family;
    touch();
}

void GradientPaint::setGlowColor(const QColor& color) {
    if (color == glowColor_) return;
    glowColor_ = color;
    touch();
}

void GradientPaint::setGlowRadius(double radius) {
    if (radius == glowRadius_) return;
    glowRadius_ = radius;
    touch();
}

void GradientPaint::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    // The glow extends beyond the box: the box is the item inset by the glow radius.
    const QRectF box = boundingRect().adjusted(glowRadius_, glowRadius_, -glowRadius_, -glowRadius_);
    if (box.isEmpty()) return;

    // With a fully transparent glow colour nothing is drawn here, yet the box stays inset by
    // glowRadius_.
    if (glowRadius_ > 0 && glowColor_.alpha() > 0) {
        QRadialGradient glow(box.center(), box.width() / 2 + glowRadius_);
        QColor clear = glowColor_;
        clear.setAlpha(0);
        glow.setColorAt(0, glowColor_);
        // Full colour reaches half the box's width, then fades: width 100 and glow radius 20 put
        // this stop at 50/70, about 0.71.
        glow.setColorAt(box.width() / 2 / (box.width() / 2 + glowRadius_), glowColor_);
        glow.setColorAt(1, clear);
        painter->setPen(Qt::NoPen);
        painter->setBrush(glow);
        painter->drawEllipse(box.center(), box.width() / 2 + glowRadius_, box.height() / 2 + glowRadius_);
    }

    // The fill's start and end are fractions of the box: (0,0) to (1,1) runs from corner to
    // corner.
    QLinearGradient gradient(box.left() + fill_.start.x() * box.width(), box.top() + fill_.start.y() * box.height(),
                             box.left() + fill_.end.x() * box.width(), box.top() + fill_.end.y() * box.height());
    for (const design::GradientStop& stop : fill_.stops) gradient.setColorAt(stop.position, stop.color);

    QPainterPath path;
    if (glyph_.isEmpty()) {
        path.addRoundedRect(box, radius_, radius_);
    } else {
        QFont font(glyphFamily_);
        font.setPixelSize(static_cast<int>(std::lround(box.height())));
        const QFontMetricsF metrics(font);
        const double advance = metrics.horizontalAdvance(glyph_);
        // Centres the span from ascent to descent: height 24, ascent 22 and descent 6 put the
        // baseline 20 below the top, with 2 of overhang on each side.
        const double baseline = box.top() + (box.height() + metrics.ascent() - metrics.descent()) / 2;
        path.addText(QPointF(box.left() + (box.width() - advance) / 2, baseline), font, glyph_);
    }
    painter->setPen(Qt::NoPen);
    painter->fillPath(path, gradient);
}

}  // namespace murvello::ui
