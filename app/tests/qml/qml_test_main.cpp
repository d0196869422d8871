// Runs the Qt Quick Test cases in this folder (tst_*.qml) against the app's QML
// module, with the app's fonts loaded, on the offscreen platform by default.
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include "design/fonts.h"

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { murvello::design::loadFonts(); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->addPluginPath(QStringLiteral(MURVELLO_QML_PLUGIN_DIR));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "app_qml_tests", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "qml_test_main.moc"
