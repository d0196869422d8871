// The sites pane over a large set: building the rows of 10,000 addresses from
// the rule lookups (what the pane does when the set opens or changes) and a
// search over 10,000 installed apps.
//
//   blocking_sites_bench [--benchmark_...]

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "features/blocking/blocking_apps.h"
#include "features/blocking/blocking_holders.h"
#include "features/blocking/blocking_sites.h"

namespace {

using namespace murvello;

// Makes count wildcard rules whose numbers fall as the ids rise: for 10000, rule-0 targets
// "*.site010000.example" and rule-9999 "*.site000001.example". Padding to six digits makes text
// order equal number order, which holds up to 999999.
BlockedSummary siteSummary(int count) {
    BlockedSummary summary;
    summary.domains.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Rule rule;
        rule.id = QStringLiteral("rule-%1").arg(i);
        // Reverse order: the pane sorts them.
        rule.target = DomainTarget{QStringLiteral("*.site%1.example").arg(count - i, 6, 10, QLatin1Char('0'))};
        summary.domains.push_back(std::move(rule));
    }
    return summary;
}

void BM_OpenTenThousandSites(benchmark::State& state) {
    // Built before the timed loop, so an iteration pays for the lookup, the rows, the sort and a
    // fresh model, not for making the rules.
    const BlockedSummary summary = siteSummary(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AddressRowsModel model;
        std::vector<AddressRowEntry> rows;
        for (const auto& [pattern, rule] : blockedDomainRules(summary)) {
            // mid(2) cuts a leading "*.", giving "site000001.example" as the host; a pattern
            // without that prefix would lose two characters of its name.
            rows.push_back(AddressRowEntry{pattern, pattern.mid(2), false, rule.id, {}});
        }
        // Rows with equal hosts keep the order the lookup gave them.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const AddressRowEntry& a, const AddressRowEntry& b) { return a.host < b.host; });
        model.replace(std::move(rows));
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetLabel("goal <= 100 ms");
}
BENCHMARK(BM_OpenTenThousandSites)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DuplicateCheckOverTenThousand(benchmark::State& state) {
    const KeyedRules rules = blockedDomainRules(siteSummary(10000));
    // No generated rule names this host, so the check cannot stop early on a match.
    for (auto _ : state) benchmark::DoNotOptimize(isAlreadyListed(rules, QStringLiteral("missing.example")));
    state.SetLabel("goal <= 10 ms");
}
BENCHMARK(BM_DuplicateCheckOverTenThousand)->Unit(benchmark::kMillisecond);

void BM_SearchTenThousandApps(benchmark::State& state) {
    std::vector<InstalledApp> apps;
    for (int i = 0; i < 10000; ++i) {
        apps.push_back({QStringLiteral("app%1.exe").arg(i), QStringLiteral("Application %1").arg(i)});
    }
    apps = sortedInstalledApps(std::move(apps));
    // The capitals and outer spaces occur in no generated entry, such as "app99.exe", so hits
    // depend on the filter normalising the query.
    for (auto _ : state) benchmark::DoNotOptimize(filterInstalledApps(apps, QStringLiteral(" APP99 ")).size());
    state.SetLabel("goal <= 10 ms");
}
BENCHMARK(BM_SearchTenThousandApps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
