#pragma once

// The progress ring of PulseCore: a full track circle and, over it, an arc from
// twelve o'clock clockwise over the progress, stroked with a sweep gradient
// pulseStart -> pulseEnd (at 79.5 % of the progress) -> pulseAccent.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace murvello::ui {

struct RingStop {
    double position;  // clockwise fraction of the turn from twelve o'clock
    QColor color;
};

// Stops of the sweep for a progress p (clamped to 0..1).
std::vector<RingStop> ringSweepStops(double progress, const QColor& start, const QColor& end,
                                     const QColor& accent);

class PulseRing : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY changed)
    Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY changed)
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY changed)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY changed)

public:
    explicit PulseRing(QQuickItem* parent = nullptr);

    double progress() const { return progress_; }
    void setProgress(double value) { set(progress_, value); }
    double strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(double value) { set(strokeWidth_, value); }
    QColor trackColor() const { return track_; }
    void setTrackColor(const QColor& value) { set(track_, value); }
    QColor startColor() const { return start_; }
    void setStartColor(const QColor& value) { set(start_, value); }
    QColor endColor() const { return end_; }
    void setEndColor(const QColor& value) { set(end_, value); }
    QColor accentColor() const { return accent_; }
    void setAccentColor(const QColor& value) { set(accent_, value); }

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    template <typename T>
    void set(T& field, const T& value) {
        if (field == value) return;  // no repaint when nothing changed
        field = value;
        emit changed();
        update();
    }

    double progress_ = 0;
    double strokeWidth_ = 6;
    QColor track_;
    QColor start_;
    QColor end_;
    QColor accent_;
};

}  // namespace murvello::ui
