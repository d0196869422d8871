#pragma once

// The theme in force and the motion setting, for QML (`Design`) and for the
// composition, which sets the theme mode and reduce-motion from the settings.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "design/theme.h"

class QQmlEngine;
class QJSEngine;

namespace murvello::design {

class Design : public QObject {
    Q_OBJECT
    Q_PROPERTY(ThemeMode themeMode READ themeMode WRITE setThemeMode NOTIFY themeChanged)
    Q_PROPERTY(bool systemDark READ systemDark WRITE setSystemDark NOTIFY themeChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
    Q_PROPERTY(murvello::design::MurvelloTheme* theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(murvello::design::MurvelloTheme* kidTheme READ kidTheme NOTIFY themeChanged)
    Q_PROPERTY(murvello::design::MurvelloTheme* light READ light CONSTANT)
    Q_PROPERTY(murvello::design::MurvelloTheme* darkTheme READ darkTheme CONSTANT)
    Q_PROPERTY(murvello::design::MurvelloTheme* kidLight READ kidLight CONSTANT)
    Q_PROPERTY(murvello::design::MurvelloTheme* kidDark READ kidDark CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

public:
    enum class ThemeMode { system, light, dark };
    Q_ENUM(ThemeMode)

    // No default constructor: Qt builds a QML singleton that has one itself,
    // beside this instance, and would skip create().
    explicit Design(QObject* parent);

    // The one instance that QML and the composition share: QML's `Design` is it.
    static Design* instance();
    static Design* create(QQmlEngine*, QJSEngine*);

    ThemeMode themeMode() const { return mode_; }
    void setThemeMode(ThemeMode mode);
    bool systemDark() const { return systemDark_; }
    void setSystemDark(bool dark);
    bool dark() const;

    MurvelloTheme* theme() const { return dark() ? dark_ : light_; }
    MurvelloTheme* kidTheme() const { return dark() ? kidDark_ : kidLight_; }
    MurvelloTheme* light() const { return light_; }
    MurvelloTheme* darkTheme() const { return dark_; }
    MurvelloTheme* kidLight() const { return kidLight_; }
    MurvelloTheme* kidDark() const { return kidDark_; }

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce);
    // The duration to animate with: 0 under reduced motion.
    Q_INVOKABLE int motion(int milliseconds) const;

signals:
    void themeChanged();
    void reduceMotionChanged();

private:
    ThemeMode mode_ = ThemeMode::system;
    bool systemDark_ = false;
    bool reduceMotion_ = false;
    MurvelloTheme* light_;
    MurvelloTheme* dark_;
    MurvelloTheme* kidLight_;
    MurvelloTheme* kidDark_;
};

}  // namespace murvello::design
