// Merging a delta into a list of a million names and checking the result's
// digest, the way a catalog pass does it on its worker.
//
//   blocklist_merge_bench [--benchmark_...]       Google Benchmark runs
//   blocklist_merge_bench --check [names] [dir]   one merge against the goals
//                                                 (<= 1 s, <= 2x the list's size
//                                                 in extra memory); exit 1 when missed

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/blocklists/delta_merge.h"
#include "core/blocklists/file_transfer.h"

namespace {

using murvello::applyDeltaByMergeNow;

struct Fixture {
    QString base;
    QString delta;
    QString output;
    QString expected;
    qint64 listBytes = 0;
};

// Names "n<zero-padded i>.example" are already in byte order. The delta removes
// every 1000th name and adds one name after every 1000th.
Fixture makeFixture(const QString& folder, int names) {
    Fixture f;
    f.base = folder + QStringLiteral("/base.txt");
    f.delta = folder + QStringLiteral("/list.delta");
    f.output = folder + QStringLiteral("/out.txt");
    QFile base(f.base), delta(f.delta);
    if (!base.open(QIODevice::WriteOnly) || !delta.open(QIODevice::WriteOnly)) std::abort();
    QCryptographicHash expected(QCryptographicHash::Sha256);
    QByteArray chunk, deltaText, expectedChunk;
    char line[64];
    for (int i = 0; i < names; ++i) {
        const int n = std::snprintf(line, sizeof line, "n%09d.example\n", i);
        chunk.append(line, n);
        if (i % 1000 == 0) {
            deltaText.append("-").append(line, n);
        } else {
            expectedChunk.append(line, n);
        }
        if (i % 1000 == 1) {
            const int m = std::snprintf(line, sizeof line, "n%09d.example-new\n", i);
            deltaText.append("+").append(line, m);
            expectedChunk.append(line, m);
        }
        if (chunk.size() > (1 << 20)) {
            base.write(chunk);
            f.listBytes += chunk.size();
            chunk.clear();
            expected.addData(expectedChunk);
            expectedChunk.clear();
        }
    }
    base.write(chunk);
    f.listBytes += chunk.size();
    expected.addData(expectedChunk);
    delta.write(deltaText);
    f.expected = QString::fromLatin1(expected.result().toHex());
    return f;
}

// Peak resident memory in bytes since the last resetPeak(), from /proc.
long long peakRss() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

long long currentRss() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Makes the kernel's peak equal the current resident size, so that what the
// fixture's generation used does not hide the merge's own peak.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

void BM_MergeAndVerify(benchmark::State& state) {
    QTemporaryDir dir;
    const Fixture f = makeFixture(dir.path(), int(state.range(0)));
    for (auto _ : state) {
        const QString digest = applyDeltaByMergeNow(f.base, f.delta, f.output);
        if (digest != f.expected) state.SkipWithError("merged digest differs");
    }
    state.SetBytesProcessed(state.iterations() * f.listBytes);
}
BENCHMARK(BM_MergeAndVerify)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Sha256OfFile(benchmark::State& state) {
    QTemporaryDir dir;
    const Fixture f = makeFixture(dir.path(), int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(murvello::sha256OfFileNow(f.base));
    state.SetBytesProcessed(state.iterations() * f.listBytes);
}
BENCHMARK(BM_Sha256OfFile)->Arg(1000000)->Unit(benchmark::kMillisecond);

int check(int names, const QString& tmp) {
    QTemporaryDir dir(tmp + QStringLiteral("/murvello-merge-XXXXXX"));
    const Fixture f = makeFixture(dir.path(), names);
    resetPeak();
    const long long before = currentRss();
    const auto start = std::chrono::steady_clock::now();
    const QString digest = applyDeltaByMergeNow(f.base, f.delta, f.output);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double extra = double(peakRss() - before);
    const bool ok = digest == f.expected && seconds <= 1.0 && extra <= 2.0 * double(f.listBytes);
    std::printf("names %d, list %lld bytes: merge+digest %.3f s (goal 1 s), extra peak memory %.0f bytes "
                "(%.2fx the list, goal 2x), digest %s\n",
                names, static_cast<long long>(f.listBytes), seconds, extra, extra / double(f.listBytes),
                digest == f.expected ? "matches" : "DIFFERS");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
        const int names = argc >= 3 ? std::atoi(argv[2]) : 1000000;
        const QString tmp = argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QDir::tempPath();
        return check(names, tmp);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
