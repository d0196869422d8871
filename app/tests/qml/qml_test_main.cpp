// Runs the Qt Quick Test cases in this folder (tst_*.qml) against the app's QML
// module, with the app's fonts loaded, on the offscreen platform by default.
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include "design/fonts.h"
#include "entry/build_paths.h"
#include "qml_tests_dir.h"
#include "scripted_tasks_port.h"

// Reads the images of Item.grabToImage (the window grab of QuickTest stays blank on
// the software scene graph).
class Probe : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE QColor pixel(const QVariant& image, int x, int y) const {
        return image.value<QImage>().pixelColor(x, y);
    }
    Q_INVOKABLE QSize size(const QVariant& image) const { return image.value<QImage>().size(); }
    Q_INVOKABLE bool save(const QVariant& image, const QString& path) const {
        return image.value<QImage>().save(path);
    }
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        murvello::design::loadFonts();
        qmlRegisterType<murvello::testing::ScriptedTasksPort>("MurvelloTest", 1, 0, "ScriptedTasksPort");
    }
    void cleanupTestCase() {
        // Pages a StackView let go of are deleted later, which the last test
        // does not wait for: delete them now, while the fonts they measure
        // on the way out still exist.
        for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->addPluginPath(QString::fromUtf8(murvello::qmlPluginDir));
        // Where the gallery test writes its pictures (scripts/render-kit); empty: nowhere.
        engine->rootContext()->setContextProperty(QStringLiteral("probe"), &probe_);
        engine->rootContext()->setContextProperty(QStringLiteral("kitRenderDir"),
                                                  qEnvironmentVariable("KIT_RENDER_DIR"));
    }

private:
    Probe probe_;
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform has no OpenGL here: the software scene graph renders.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "app_qml_tests", murvello::testing::qmlTestsDir, &setup);
}

#include "qml_test_main.moc"
