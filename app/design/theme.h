#pragma once

// The four themes (light, dark, kid light, kid dark): the colour sets, the type
// scale and the component values that the kit draws with. Screens reach the theme
// in force through the Design singleton; the kid shell passes a kid theme down.

#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "design/colors.h"
#include "design/type_scale.h"

namespace murvello::design {

class MurvelloTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool dark READ dark CONSTANT)
    Q_PROPERTY(bool kid READ kid CONSTANT)
    Q_PROPERTY(murvello::design::MurvelloColors colors READ colors CONSTANT)
    Q_PROPERTY(murvello::design::KidColors kidColors READ kidColors CONSTANT)
    Q_PROPERTY(murvello::design::TypeScale text READ text CONSTANT)
    Q_PROPERTY(murvello::design::TextStyle monoKicker READ monoKicker CONSTANT)
    Q_PROPERTY(QColor focusColor READ focusColor CONSTANT)
    Q_PROPERTY(QColor pageBackground READ pageBackground CONSTANT)
    Q_PROPERTY(QVariantMap components READ components CONSTANT)

public:
    enum class Kind { light, dark, kidLight, kidDark };

    explicit MurvelloTheme(Kind kind, QObject* parent = nullptr);

    QString name() const;
    bool dark() const { return kind_ == Kind::dark || kind_ == Kind::kidDark; }
    bool kid() const { return kind_ == Kind::kidLight || kind_ == Kind::kidDark; }
    // A kid theme carries the adult set of its brightness too.
    const MurvelloColors& colors() const { return colors_; }
    const KidColors& kidColors() const { return kidColors_; }
    const TypeScale& text() const { return text_; }
    TextStyle monoKicker() const { return design::monoKicker(colors_); }
    QColor focusColor() const;
    QColor pageBackground() const { return kid() ? kidColors_.surface : colors_.background; }
    // Component values by component and field, e.g. components.filledButton.radius.
    const QVariantMap& components() const { return components_; }

    // Fill, border and content colours of a StatePill tone ("neutral", "positive",
    // "caution", "brand"); an unknown tone is neutral.
    Q_INVOKABLE QVariantMap pillTone(const QString& tone) const;
    // Fill, border and icon colours of a PulseNote tone.
    Q_INVOKABLE QVariantMap noteTone(const QString& tone) const;
    Q_INVOKABLE QColor withAlpha(const QColor& color, double alpha) const;

    Q_INVOKABLE murvello::design::TextStyle mono(const QColor& color, double size = 12,
                                                 int weight = 400,
                                                 double letterSpacingEm = 0) const;

private:
    Kind kind_;
    MurvelloColors colors_;
    KidColors kidColors_;
    TypeScale text_;
    QVariantMap components_;
};

}  // namespace murvello::design
