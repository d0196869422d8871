#pragma once

// Verified file transfer, shared by the block lists, the learning content and
// the update check: file digests and streamed downloads.
//
//   QString digest = co_await sha256OfFile(path);                 // on a worker
//   QString got = co_await downloadToFile(target, &nam, address); // target + ".parte", then renamed
//
// downloadToFile does not compare the digest with anything: the caller does,
// and deletes or keeps the file. Failures are the Blocklist*Error types of
// blocklist_errors.h.

#include <QByteArray>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class QNetworkAccessManager;

namespace murvello {

struct DownloadOptions {
    // Called once per chunk with the running total of bytes received.
    std::function<void(qint64)> onProgress;
    // The longest wait for the response head, and for each next chunk.
    std::chrono::milliseconds responseTimeout{30000};
    // When set, the whole download (request to renamed file) must end
    // within it, however steadily the bytes arrive.
    std::optional<std::chrono::milliseconds> deadline;
};

// Plain http only to loopback; https anywhere. Throws BlocklistAddressError.
void requireSafeAddress(const QUrl& address);

QCoro::Task<QString> downloadToFile(QString targetPath, QNetworkAccessManager* client, QUrl address,
                                    DownloadOptions options = {});

// The whole body in memory (small documents such as a manifest). A status other
// than 200 fails with BlocklistHttpError("HTTP <status> ao baixar").
QCoro::Task<QByteArray> downloadBytes(QNetworkAccessManager* client, QUrl address,
                                      std::chrono::milliseconds responseTimeout = std::chrono::milliseconds(30000));

QString sha256OfFileNow(const QString& path);
QCoro::Task<QString> sha256OfFile(QString path);

// applyDeltaByMergeNow (delta_merge.h) on a short-lived worker.
QCoro::Task<QString> applyDeltaByMerge(QString basePath, QString deltaPath, QString outputPath);

// Runs `work` on a short-lived worker; the awaiting caller resumes on its own
// thread with the result, or with the worker's exception.
template <class F>
QCoro::Task<std::invoke_result_t<F&>> runOffThread(F work) {
    using R = std::invoke_result_t<F&>;
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    R result = *outcome.value;
    co_return result;
}

}  // namespace murvello
