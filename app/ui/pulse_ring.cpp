/*
 * Paints the ring in two strokes, the track and then the progress arc over it, with gradient stops
 * worked out clockwise by ringSweepStops and mirrored for Qt in paint.
 */
#include "ui/pulse_ring.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace murvello::ui {

std::vector<RingStop> ringSweepStops(double progress, const QColor& start, const QColor& end,
                                     const QColor& accent) {
    const double p = std::clamp(progress, 0.0, 1.0);
    // Progress 0.5 puts the stops at 0, 0.3975, 0.5 and 1; the last one holds the accent colour
    // past the arc's end.
    return {{0.0, start}, {std::min(0.795 * p, 1.0), end}, {p, accent}, {1.0, accent}};
}

PulseRing::PulseRing(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void PulseRing::paint(QPainter* painter) {
    const double side = std::min(width(), height());
    // The pen straddles the circle, so half its width is kept inside: side 100 and stroke 6 give r
    // 47.
    const double r = (side - strokeWidth_) / 2;
    if (r <= 0) return;
    const QPointF c(width() / 2, height() / 2);
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    QPen track(track_, strokeWidth_);
    track.setCapStyle(Qt::FlatCap);
    painter->setPen(track);
    painter->drawEllipse(box);

    const double p = std::clamp(progress_, 0.0, 1.0);
    if (p <= 0) return;
    // Qt's conical gradient runs counter-clockwise from its angle: start at twelve
    // o'clock and mirror the clockwise stops.
    QConicalGradient sweep(c, 90);
    for (const RingStop& stop : ringSweepStops(p, start_, end_, accent_)) {
        sweep.setColorAt(1.0 - stop.position, stop.color);
    }
    QPen arc(QBrush(sweep), strokeWidth_);
    arc.setCapStyle(Qt::FlatCap);
    painter->setPen(arc);
    if (p >= 1.0) {
        painter->drawEllipse(box);
    } else {
        // Qt counts sixteenths of a degree, negative for clockwise: progress 0.25 spans -1440,
        // from twelve to three o'clock.
        painter->drawArc(box, 90 * 16, -static_cast<int>(p * 360 * 16));
    }
}

}  // namespace murvello::ui
