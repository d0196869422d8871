/*
 * Keeps the theme choice and the motion setting and tells QML when they change. The constructor
 * reads the starting values and builds four themes; switching then only changes which of them
 * theme() and kidTheme() return, by way of dark(). Setters emit only when their value changes.
 */
#include "design/design.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

#include "design/motion.h"

namespace murvello::design {

namespace {

// Qt 6.4 has no colour-scheme query: the system palette's window colour tells.
bool systemPrefersDark() {
    // Without a QGuiApplication there is no palette to read, so the result is light. The
    // constructor asks just once: call instance() after the application exists.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace

bool reduceMotionRequested(const QByteArray& value) {
    const QByteArray flag = value.trimmed().toLower();
    return flag == "1" || flag == "true" || flag == "yes" || flag == "on";
}

bool reduceMotionRequested() { return reduceMotionRequested(qgetenv("MURVELLO_REDUCE_MOTION")); }

Design::Design(QObject* parent)
    : QObject(parent),
      systemDark_(systemPrefersDark()),
      reduceMotion_(reduceMotionRequested()),
      light_(new MurvelloTheme(MurvelloTheme::Kind::light, this)),
      dark_(new MurvelloTheme(MurvelloTheme::Kind::dark, this)),
      kidLight_(new MurvelloTheme(MurvelloTheme::Kind::kidLight, this)),
      kidDark_(new MurvelloTheme(MurvelloTheme::Kind::kidDark, this)) {}

Design* Design::instance() {
    static Design* design = new Design(nullptr);
    return design;
}

Design* Design::create(QQmlEngine*, QJSEngine*) {
    Design* design = instance();
    // The static pointer in instance() stays in use after an engine is gone, so the engine must
    // not own and delete the object.
    QQmlEngine::setObjectOwnership(design, QQmlEngine::CppOwnership);
    return design;
}

void Design::setThemeMode(ThemeMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    emit themeChanged();
}

void Design::setSystemDark(bool dark) {
    if (dark == systemDark_) return;
    systemDark_ = dark;
    // Sent in a fixed mode too, although dark() does not change then.
    emit themeChanged();
}

bool Design::dark() const {
    switch (mode_) {
    case ThemeMode::light: return false;
    case ThemeMode::dark: return true;
    case ThemeMode::system: return systemDark_;
    }
    return false;
}

void Design::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged();
}

int Design::motion(int milliseconds) const { return MotionSpec::motion(milliseconds, reduceMotion_); }

}  // namespace murvello::design
