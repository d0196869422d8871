// Frames of the sites pane while a set of 10,000 addresses scrolls: the
// pane of the app's QML module over the blocking services of a temporary
// database holding that set, in an offscreen window on the software scene
// graph. Each iteration scrolls the list by a fixed step and draws one frame
// (a grab of the window), so the time per iteration is the time per frame.
// The slowest frame and the number of frames over 16 ms are counters: the
// first rows that scroll into view are created then, later ones reuse them.
//
//   QT_QPA_PLATFORM=offscreen blocking_sites_frames_bench [--benchmark_...]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <memory>

#include "core/holders/app_holders.h"
#include "core/blocklists/blocklist_service.h"
#include "core/repositories/rule_set_repository.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/store/database.h"
#include "design/fonts.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "entry/compose_blocking.h"
#include "core/holders/enforcement_holders.h"
#include "l10n/l10n.h"
#include "tests/item_search.h"

namespace {

using namespace murvello;

constexpr int kSites = 10000;
constexpr qreal kStep = 240;  // logical pixels per frame: a fast flick

// Nothing to apply: the pane only reads and draws.
class NoSync : public RuleSetSyncService {
public:
    QCoro::Task<void> applyFromLocal(bool) override { co_return; }
    QCoro::Task<void> syncNow(QString) override { co_return; }
};

using murvello::testing::findNamedItem;

class SitesPane {
public:
    SitesPane() {
        database = std::shared_ptr<AppDatabase>(AppDatabase::openFile(dir.filePath(QStringLiteral("bench.sqlite"))));
        auto sync = std::make_shared<NoSync>();
        own = std::make_shared<LocalRuleSetRepository>(*database, sync);
        RuleSetDocument document = QCoro::waitFor(own->load());
        RuleSetParts parts;
        std::vector<Rule> rules;
        rules.reserve(kSites);
        for (int i = 0; i < kSites; ++i) {
            Rule rule;
            rule.id = QStringLiteral("rule-%1").arg(i);
            rule.action = RuleAction::block;
            rule.priority = 10;
            rule.source = QStringLiteral("user");
            rule.target = DomainTarget{QStringLiteral("*.site%1.example").arg(i, 5, 10, QLatin1Char('0'))};
            rules.push_back(std::move(rule));
        }
        parts.rules = std::move(rules);
        QCoro::waitFor(own->save(document.nextVersion(QDateTime::currentDateTimeUtc(), parts)));

        // A service that is not there: capabilities read as unavailable.
        WindowsAdapterSetup setup;
        setup.opener = platform::systemPipeOpener({}, dir.filePath(QStringLiteral("no-service")));
        adapter = std::make_shared<WindowsEnforcementAdapter>(std::move(setup));
        BlocklistServiceSettings settings;
        settings.storageDirectory = [this] { return dir.path(); };
        blocklists = std::make_shared<BlocklistService>(*database, *adapter, settings);
        scope.override(appDatabaseProvider, database);
        scope.override(ruleSetRepositoriesProvider, std::shared_ptr<RuleSetRepositories>(
                                                        std::make_shared<LocalRuleSetRepositories>(*database, sync, own)));
        scope.override(enforcementAdapterProvider, std::shared_ptr<EnforcementAdapter>(adapter));
        scope.override(currentPlatformProvider, RulePlatform::windows);
        scope.override(localTimezoneProvider, QStringLiteral("America/Sao_Paulo"));
        scope.override(blocklistServiceProvider, blocklists);
        services = makeBlockingServices(scope);

        const QString wrapper = dir.filePath(QStringLiteral("Host.qml"));
        QFile file(wrapper);
        if (file.open(QIODevice::WriteOnly)) file.write("import QtQuick\nimport Murvello\nBlockingSitesPane {}\n");
        file.close();
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.engine()->addPluginPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../app"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(420, 900);
        view.setSource(QUrl::fromLocalFile(wrapper));
        if (view.status() != QQuickView::Ready) return;
        QQuickItem* pane = view.rootObject();
        pane->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
        pane->setProperty("subject", QVariant::fromValue<QObject*>(services->personalSubject()));
        pane->setProperty("messenger", QVariant::fromValue<QObject*>(services->messenger()));
        view.show();
        list = findNamedItem(pane, QStringLiteral("blockingSitesList"));
        QElapsedTimer waited;
        waited.start();
        while (list && list->property("count").toInt() < kSites && waited.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

    bool ready() const { return list && list->property("count").toInt() == kSites; }

    // One frame after a step down the list; back to the top past the end.
    void scrollAndDraw() {
        const qreal bottom = list->property("contentHeight").toReal() - list->height();
        qreal y = list->property("contentY").toReal() + kStep;
        if (y > bottom) y = 0;
        list->setProperty("contentY", y);
        const QImage frame = view.grabWindow();
        benchmark::DoNotOptimize(frame.constBits());
    }

    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<LocalRuleSetRepository> own;
    std::shared_ptr<WindowsEnforcementAdapter> adapter;
    std::shared_ptr<BlocklistService> blocklists;
    state::Scope scope;
    std::unique_ptr<BlockingServices> services;
    QQuickView view;
    QQuickItem* list = nullptr;
};

void BM_ScrollTenThousandSites(benchmark::State& state) {
    SitesPane pane;
    if (!pane.ready()) {
        state.SkipWithError("the pane did not show the 10,000 addresses");
        return;
    }
    // The first frame builds the window's scene from nothing: not a scroll frame.
    pane.scrollAndDraw();
    double slowest = 0;
    int over = 0;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        pane.scrollAndDraw();
        const double ms = frame.nsecsElapsed() / 1e6;
        slowest = std::max(slowest, ms);
        if (ms > 16) ++over;
    }
    state.counters["slowest_ms"] = slowest;
    state.counters["frames_over_16ms"] = over;
    state.SetLabel("goal <= 16 ms per frame");
}
BENCHMARK(BM_ScrollTenThousandSites)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    design::loadFonts();
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
