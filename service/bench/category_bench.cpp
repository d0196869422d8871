// Decision cost for a five-label name against a small and a very large category
// list. With the names in a hash index the cost must not grow with the list:
// the run ends by printing both figures and their ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rules/categories.h"
#include "rules/evaluator.h"

using namespace murvello_service::rules;

namespace {

constexpr int kSmall = 1'000;
constexpr int kLarge = 1'000'000;
constexpr int kRotating = 4'096;

std::string listed_name(int i) {
    std::string name = "site";
    name.append(std::to_string(i)).append(".host").append(std::to_string(i % 977)).append(".com");
    return name;
}

std::shared_ptr<const categories::DomainSet> make_list(int n) {
    categories::ListParser parser;
    std::string chunk;
    for (int i = 0; i < n; ++i) {
        chunk += listed_name(i);
        chunk += '\n';
        if (chunk.size() > 8192) {
            parser.feed(chunk);
            chunk.clear();
        }
    }
    parser.feed(chunk);
    return parser.finish();
}

const categories::CategorySets& sets_for(int n) {
    static std::map<int, categories::CategorySets> cache;
    auto& sets = cache[n];
    if (sets.empty()) sets["adult"] = make_list(n);
    return sets;
}

// A realistic applied document: a handful of domain and app rules around the
// category rule, so the figure is a whole decision, not one lookup.
const RuleSetDocument& bench_document() {
    static const RuleSetDocument doc = [] {
        RuleSetDocument d;
        d.schema_version = 2;
        d.defaults.action = RuleAction::Allow;
        auto add = [&](std::string id, RuleAction a, Target t) {
            Rule r;
            r.id = std::move(id);
            r.action = a;
            r.priority = 10;
            r.target = std::move(t);
            d.rules.push_back(std::move(r));
        };
        add("c1", RuleAction::Block, Target{Target::Category{BlocklistCategory::Adult}});
        add("d1", RuleAction::Block, Target{Target::Domain{"*.tiktok.com"}});
        add("d2", RuleAction::Block, Target{Target::Domain{"roblox.com"}});
        add("a1", RuleAction::Block, Target{Target::App{RulePlatform::Windows, "C:\\Games\\Game.exe", {}}});
        add("d3", RuleAction::Allow, Target{Target::Domain{"*.school.edu"}});
        return d;
    }();
    return doc;
}

const auto kNow = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());

// The same five-label name every time: not listed, so every suffix is looked up.
void BM_DecideFiveLabels(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto& sets = sets_for(n);
    const auto query = evaluator::DecisionQuery::domain("cdn.img.shop.example.org");
    for (auto _ : state) {
        auto d = evaluator::decide(bench_document(), query, kNow, sets);
        benchmark::DoNotOptimize(d);
    }
}

// Many distinct five-label names, half of them listed at their third label,
// so the lookups touch different parts of the index.
void BM_DecideFiveLabelsRotating(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto& sets = sets_for(n);
    std::vector<evaluator::DecisionQuery> queries;
    for (int i = 0; i < kRotating; ++i) {
        const int listed = static_cast<int>((static_cast<long long>(i) * 7919) % n);
        std::string host = "a";
        host.append(std::to_string(i));
        if (i % 2) {
            host.append(".b.").append(listed_name(listed));
        } else {
            host.append(".b.c.unlisted").append(std::to_string(i)).append(".org");
        }
        queries.push_back(evaluator::DecisionQuery::domain(std::move(host)));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        auto d = evaluator::decide(bench_document(), queries[i++ & (kRotating - 1)], kNow, sets);
        benchmark::DoNotOptimize(d);
    }
}

BENCHMARK(BM_DecideFiveLabels)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_DecideFiveLabelsRotating)->Arg(kSmall)->Arg(kLarge);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        for (const char* name : {"BM_DecideFiveLabels", "BM_DecideFiveLabelsRotating"}) {
            std::string small_name = name;
            small_name.append("/").append(std::to_string(kSmall));
            std::string large_name = name;
            large_name.append("/").append(std::to_string(kLarge));
            const auto small = times_.find(small_name);
            const auto large = times_.find(large_name);
            if (small == times_.end() || large == times_.end()) continue;
            std::printf("%s: %.1f ns with %d names, %.1f ns with %d names, ratio %.2f\n", name, small->second,
                        kSmall, large->second, kLarge, large->second / small->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
