// Shows the tasks tab over a scripted port in a real window, for a screen
// reader's client to read. It prints "ready" once the screen is shown, then
// answers each command read from its input with "ok" (or "error: ...") once
// the screen has settled:
//   edit <task id>   opens the task sheet on a task
//   name-error       empties the sheet's name field and validates it
//   delete           asks to delete the task of the open sheet
//   close-ledger     closes the ledger sheet
//   calls            prints the port's calls, one line, separated by "|"
//   quit             ends the program

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

#include "design/fonts.h"
#include "entry/build_paths.h"
#include "l10n/l10n.h"
#include "item_search.h"
#include "qml/scripted_tasks_port.h"

namespace {

using murvello::testing::findNamedItem;

void reply(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    murvello::design::loadFonts();
    murvello::l10n::L10n::instance()->setLocale(QStringLiteral("en"));

    // Three tasks (one due, one for weekdays only, one done) at the limit of 50,
    // in a window tall enough to show the whole tab:
    // the create tile is shown disabled.
    murvello::testing::ScriptedTasksPort port;
    port.addTask(QStringLiteral("a"), QStringLiteral("Read 10 pages"), QStringLiteral("daily"), true, false, 5);
    port.addTask(QStringLiteral("b"), QStringLiteral("Run"), QStringLiteral("weekdays"), false, false, 3);
    port.addTask(QStringLiteral("c"), QStringLiteral("Water the plants"), QStringLiteral("once"), true, true, 10);
    port.setActiveCount(50);
    port.setBalance(42);

    QTemporaryDir dir;
    const QString wrapper = dir.filePath(QStringLiteral("Host.qml"));
    QFile file(wrapper);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write("import QtQuick\nimport Murvello\nTasksScreen {}\n");
    file.close();

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.engine()->addPluginPath(QString::fromUtf8(murvello::qmlPluginDir));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setTitle(QStringLiteral("Murvello tasks"));
    view.resize(1280, 1200);
    view.setSource(QUrl::fromLocalFile(wrapper));
    if (view.status() != QQuickView::Ready) {
        for (const auto& error : view.errors()) std::cerr << error.toString().toStdString() << '\n';
        return 2;
    }
    QQuickItem* screen = view.rootObject();
    screen->setProperty("port", QVariant::fromValue<QObject*>(&port));
    view.show();

    QObject* sheet = screen->property("sheet").value<QObject*>();
    auto sheetItem = [&](const QString& name) {
        return findNamedItem(sheet->property("contentItem").value<QQuickItem*>(), name);
    };

    // Answers once the bindings and the accessibility bridge have caught up.
    auto settled = [](const QString& line) { QTimer::singleShot(300, [line] { reply(line); }); };

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QString line = QString::fromStdString(raw).trimmed();
        const QString command = line.section(u' ', 0, 0);
        const QString argument = line.section(u' ', 1);
        if (command == u"edit") {
            QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, argument));
            settled(QStringLiteral("ok"));
        } else if (command == u"name-error") {
            QQuickItem* field = sheetItem(QStringLiteral("tasksSheetName"));
            if (!field) return reply(QStringLiteral("error: no name field"));
            field->setProperty("text", QString());
            sheet->property("viewModel").value<QObject*>()->setProperty("name", QString());
            QMetaObject::invokeMethod(field, "validate");
            settled(QStringLiteral("ok"));
        } else if (command == u"delete") {
            QObject* confirm = sheet->findChild<QObject*>(QStringLiteral("tasksDeleteConfirm"));
            if (!confirm) return reply(QStringLiteral("error: no confirmation"));
            QMetaObject::invokeMethod(confirm, "ask");
            settled(QStringLiteral("ok"));
        } else if (command == u"close-ledger") {
            QQuickItem* pill = findNamedItem(screen, QStringLiteral("tasksBalancePill"));
            QObject* ledger = pill ? pill->property("sheet").value<QObject*>() : nullptr;
            if (!ledger) return reply(QStringLiteral("error: no ledger sheet"));
            QMetaObject::invokeMethod(ledger, "close");
            settled(QStringLiteral("ok"));
        } else if (command == u"calls") {
            reply(port.callLog().join(u'|'));
        } else if (command == u"quit") {
            app.quit();
        } else {
            reply(QStringLiteral("error: unknown command ") + command);
        }
    });

    QTimer::singleShot(300, [] { reply(QStringLiteral("ready")); });
    return app.exec();
}
