// What the screens read of the composed app: one instance per engine, the
// same one C++ sets; a misspelt name is reported; the composed app gives every
// object and takes each back before the objects go.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include "entry/build_paths.h"
#include "entry_test_support.h"
#include "navigation/app_router.h"
#include "shell/app_context.h"

namespace app_context_test {

using namespace murvello;
using namespace murvello::testing;

// An engine that finds the app's module and keeps what it reports.
struct Engine {
    Engine() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addPluginPath(QString::fromUtf8(qmlPluginDir));
        engine.setOutputWarningsToStandardError(false);
        QObject::connect(&engine, &QQmlEngine::warnings, &engine, [this](const QList<QQmlError>& errors) {
            for (const QQmlError& error : errors) reported << error.toString();
        });
    }
    // A QtObject with `body` as its members.
    std::unique_ptr<QObject> load(const QByteArray& body) {
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Murvello\nQtObject {\n" + body + "\n}\n",
                          QUrl(QStringLiteral("file:///app_context_test/Snippet.qml")));
        std::unique_ptr<QObject> object(component.create());
        for (const QQmlError& error : component.errors()) reported << error.toString();
        return object;
    }

    QQmlEngine engine;
    QStringList reported;
};

// The names of the context's properties that read null (`set` false) or an
// object (`set` true).
QStringList propertiesWhere(const AppContext& context, bool set) {
    QStringList names;
    const QMetaObject& meta = AppContext::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if ((property.read(&context).value<QObject*>() != nullptr) == set) names << QString::fromLatin1(property.name());
    }
    return names;
}

TEST(AppContext, EachEngineHasItsOwnAndQmlReadsWhatCppSets) {
    Engine first;
    Engine second;
    AppContext* context = AppContext::of(&first.engine);
    EXPECT_EQ(AppContext::of(&first.engine), context);
    EXPECT_NE(AppContext::of(&second.engine), context);

    auto reader = first.load("property QtObject self: AppContext\nproperty QtObject router: AppContext.appRouter");
    auto other = second.load("property QtObject router: AppContext.appRouter");
    ASSERT_TRUE(reader && other) << first.reported.join(QLatin1Char('\n')).toStdString()
                                 << second.reported.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(reader->property("self").value<QObject*>(), context);
    EXPECT_EQ(reader->property("router").value<QObject*>(), nullptr);

    // Given later, as the composition does after the module has loaded.
    AppRouter router;
    context->setAppRouter(&router);
    EXPECT_EQ(reader->property("router").value<QObject*>(), &router);
    EXPECT_EQ(other->property("router").value<QObject*>(), nullptr);
    context->clear();
    EXPECT_EQ(reader->property("router").value<QObject*>(), nullptr);
    EXPECT_TRUE(first.reported.isEmpty()) << first.reported.join(QLatin1Char('\n')).toStdString();
}

// Read into a typed property, as the module's own types do: a misspelt name
// reads undefined, which the engine reports, where the port's real name reads
// null, which it does not.
TEST(AppContext, AMisspeltNameIsAnErrorTheEngineReports) {
    for (const auto& [name, reported] : {std::pair{"authPort", false}, std::pair{"autPort", true}}) {
        SCOPED_TRACE(name);
        Engine engine;
        auto object = engine.load(QByteArray("property QtObject port: AppContext.") + name);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->property("port").value<QObject*>(), nullptr);
        EXPECT_EQ(!engine.reported.isEmpty(), reported) << engine.reported.join(QLatin1Char('\n')).toStdString();
    }
}

// What C++ gives stays as given: QML cannot put another object in its place.
TEST(AppContext, QmlCannotAssignWhatItReads) {
    Engine engine;
    auto object = engine.load(
        "property AppRouter router: AppRouter {}\n"
        "property bool assigned: false\n"
        "Component.onCompleted: { AppContext.appRouter = router; assigned = true }");
    ASSERT_TRUE(object) << engine.reported.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(object->property("assigned").toBool());
    EXPECT_EQ(AppContext::of(&engine.engine)->appRouter(), nullptr);
    EXPECT_FALSE(engine.reported.isEmpty()) << "the refused assignment was not reported";
}

// The screens read `AppContext.name` where a misspelt name would read undefined
// unnoticed (a `var` property takes anything): every name they read is one
// the context declares.
TEST(AppContext, EveryNameTheScreensReadIsDeclared) {
    Engine engine;
    ASSERT_TRUE(engine.load(""));  // the module's resources are in place once it has loaded
    const QRegularExpression read(QStringLiteral("\\bAppContext\\.(\\w+)"));
    QStringList readers;
    QStringList unknown;
    QDirIterator files(QStringLiteral(":/Murvello"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch& match : read.globalMatch(text)) {
            readers << path;
            const QByteArray name = match.captured(1).toLatin1();
            if (AppContext::staticMetaObject.indexOfProperty(name.constData()) < 0) {
                unknown << path + QLatin1Char(' ') + match.captured(1);
            }
        }
    }
    EXPECT_TRUE(readers.contains(QStringLiteral(":/Murvello/entry/MurvelloApp.qml"))) << "the screens were not found";
    EXPECT_EQ(unknown, QStringList());
}

// Records each property of the context as it is set to null, in turn.
class ClearedRecorder : public QObject {
    Q_OBJECT

public:
    explicit ClearedRecorder(AppContext* context) {
        const QMetaObject& meta = AppContext::staticMetaObject;
        const int slot = metaObject()->indexOfSlot("changed()");
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            QMetaObject::connect(context, meta.property(i).notifySignalIndex(), this, slot);
        }
    }
    QStringList cleared;

public slots:
    void changed() {
        const QMetaObject& meta = AppContext::staticMetaObject;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            if (property.notifySignalIndex() != senderSignalIndex()) continue;
            if (!property.read(sender()).value<QObject*>()) cleared << QString::fromLatin1(property.name());
        }
    }
};

// The composed app gives the screens every object; at its end it takes each
// back (the router last) while the objects still exist, so that nothing read
// later finds one half gone.
TEST(AppContext, TheComposedAppGivesEveryObjectAndTakesEachBackBeforeItGoes) {
    QStringList declared;
    for (int i = AppContext::staticMetaObject.propertyOffset(); i < AppContext::staticMetaObject.propertyCount(); ++i) {
        declared << QString::fromLatin1(AppContext::staticMetaObject.property(i).name());
    }
    ASSERT_EQ(declared.last(), QStringLiteral("appRouter"));
    QTemporaryDir dir;
    bool ended = false;
    QStringList clearedByTheEnd;
    {
        Started app({sandbox(dir, dir.filePath(QStringLiteral("data/murvello.sqlite"))), {}});
        ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
        AppContext* context = AppContext::of(app.view->engine());
        EXPECT_EQ(propertiesWhere(*context, false), QStringList());
        auto recorder = std::make_shared<ClearedRecorder>(context);
        QObject::connect(app.entry.get(), &QObject::destroyed, context, [&ended, &clearedByTheEnd, recorder, context] {
            ended = true;
            clearedByTheEnd = recorder->cleared;
            EXPECT_EQ(propertiesWhere(*context, true), QStringList());
        });
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(clearedByTheEnd, declared);
}

}  // namespace app_context_test

#include "app_context_test.moc"
