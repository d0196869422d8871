/*
 * Streams HTTP bodies to a file or to memory and runs hashing and merging on worker threads, all
 * as awaitable tasks. A download checks its address, then creates a Fetch, whose reply signals run
 * the head callback once a 200 status is seen and the chunk callback for the bytes that follow.
 * The first failure or a complete body sets the done_ flag and emits finished(), after which the
 * waiting coroutine resumes and rethrows any stored error. A file download writes and hashes the
 * chunks into a partial file and renames it over the target only after success.
 */
#include "core/blocklists/file_transfer.h"

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/delta_merge.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <memory>

namespace murvello {
namespace {

// Decides by the text of the host alone: either localhost or a literal loopback IP. No name is
// looked up, so another name that resolves to the loopback interface gives a null address here and
// does not count.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// One GET, driven by the reply's signals: the head wait, the silences inside
// the body, the status check before any byte is handed on, and the error kinds.
class Fetch : public QObject {
    Q_OBJECT
public:
    using StatusMessage = std::function<QString(int status)>;
    using Chunk = std::function<void(const QByteArray&)>;

    Fetch(QNetworkAccessManager* client, QUrl address, std::chrono::milliseconds timeout, StatusMessage statusMessage,
          std::function<void()> onHead, Chunk onChunk,
          std::optional<std::chrono::milliseconds> deadline = std::nullopt)
        : address_(std::move(address)), statusMessage_(std::move(statusMessage)), onHead_(std::move(onHead)),
          onChunk_(std::move(onChunk)) {
        // One single-shot timer covers the wait for the head and the silences in the body, because
        // start() begins the interval anew. With 30000 ms, chunks arriving 20 seconds apart do not
        // trip it.
        timer_.setSingleShot(true);
        timer_.setInterval(timeout);
        connect(&timer_, &QTimer::timeout, this, [this] {
            fail(std::make_exception_ptr(BlocklistTimeoutError(
                QStringLiteral("sem resposta de %1 em %2 ms").arg(address_.toString()).arg(timer_.interval()))));
        });
        if (deadline) {
            deadline_.setSingleShot(true);
            deadline_.setInterval(*deadline);
            connect(&deadline_, &QTimer::timeout, this, [this] {
                fail(std::make_exception_ptr(BlocklistTimeoutError(
                    QStringLiteral("%1 não terminou em %2 ms").arg(address_.toString()).arg(deadline_.interval()))));
            });
            deadline_.start();
        }
        QNetworkRequest request(address_);
        // Qt asks for gzip itself and then inflates the body; naming the header
        // here would switch that off and hand over compressed bytes.
        // Every hop of a redirect must pass the same address rule as the first.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        reply_ = client->get(request);
        connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& next) {
            try {
                requireSafeAddress(next);
            } catch (const BlocklistError& e) {
                fail(std::make_exception_ptr(BlocklistHttpError(
                    QStringLiteral("redirecionamento recusado para %1 (%2)").arg(next.toString(), e.message()), 0,
                    address_)));
                return;
            }
            emit reply_->redirectAllowed();
        });
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { timer_.start(); });
        connect(reply_, &QNetworkReply::readyRead, this, &Fetch::onReadable);
        connect(reply_, &QNetworkReply::finished, this, &Fetch::onFinished);
        timer_.start();
    }
    ~Fetch() override {
        release();
        // Deferred, because a reply must not be deleted directly inside a slot that is handling
        // one of its signals.
        if (reply_) reply_->deleteLater();
    }

    bool done() const { return done_; }
    std::exception_ptr error() const { return error_; }

signals:
    void finished();

private:
    // True when the status allows the body through; otherwise fails.
    bool headOk() {
        if (headSeen_) return true;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A missing status is not a failure here: onReadable() just returns and leaves the bytes
        // in the reply, and onFinished() reports the error itself.
        if (!status.isValid()) return false;
        if (status.toInt() != 200) {
            fail(std::make_exception_ptr(BlocklistHttpError(statusMessage_(status.toInt()), status.toInt(), address_)));
            return false;
        }
        // Set before the callback runs, so onHead_ is called at most once. If it throws, guarded()
        // has set done_ and the body is held back.
        headSeen_ = true;
        guarded(onHead_);
        return !done_;
    }

    void onReadable() {
        if (done_) return;
        timer_.start();
        if (!headOk()) return;
        const QByteArray chunk = reply_->readAll();
        received_ += chunk.size();
        if (!chunk.isEmpty()) guarded([&] { onChunk_(chunk); });
    }

    // Qt now and then reports a connection reset mid-body as a normal end, so a
    // body shorter than the length its head announced is a cut connection. An
    // encoded body is inflated by Qt, so its length says nothing of the bytes here.
    bool bodyCutShort() const {
        if (!reply_->rawHeader("Content-Encoding").isEmpty()) return false;
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        // Without an announced length there is nothing to compare, so the body counts as whole.
        // With 1000 bytes announced and 600 received, it was cut.
        return length.isValid() && received_ < length.toLongLong();
    }

    void onFinished() {
        if (done_) return;
        timer_.stop();
        deadline_.stop();
        const QNetworkReply::NetworkError code = reply_->error();
        if (code == QNetworkReply::NoError || reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            // A status other than 200 counts before any transport error of its body.
            if (!headOk()) {
                // headOk() has already failed for a status other than 200 or a throwing head
                // callback; what remains is a reply that ended with no status.
                if (!done_) fail(networkError(code));
                return;
            }
            if (code != QNetworkReply::NoError) {
                fail(networkError(code));
                return;
            }
            // Takes bytes that no readyRead delivered. An empty 200 body skips the chunk callback
            // altogether, but headOk() above has still run onHead_, so a file download has its
            // file open.
            const QByteArray rest = reply_->readAll();
            received_ += rest.size();
            if (!rest.isEmpty()) guarded([&] { onChunk_(rest); });
            if (done_) return;
            if (bodyCutShort()) {
                const QString message = QStringLiteral("conexão interrompida antes do fim (%1 de %2 bytes)")
                                            .arg(received_)
                                            .arg(reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong());
                fail(std::make_exception_ptr(BlocklistNetworkError(message, message, false, address_)));
                return;
            }
            done_ = true;
            emit finished();
            return;
        }
        fail(networkError(code));
    }

    // Redirects that Qt itself refuses become the same error kind, with status 0, as a hop refused
    // by requireSafeAddress(). Other codes become network errors, flagged when the host name was
    // not found.
    std::exception_ptr networkError(QNetworkReply::NetworkError code) const {
        const QString message = reply_->errorString();
        switch (code) {
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
            return std::make_exception_ptr(BlocklistHttpError(
                QStringLiteral("redirecionamento recusado para %1 (%2)").arg(address_.toString(), message), 0, address_));
        default:
            return std::make_exception_ptr(
                BlocklistNetworkError(message, message, code == QNetworkReply::HostNotFoundError, address_));
        }
    }

    // Keeps exceptions from the callbacks out of Qt's signal dispatch. The stored exception keeps
    // its type, so a BlocklistFileError thrown while writing a chunk reaches the awaiting caller
    // unchanged.
    template <class F>
    void guarded(F&& f) {
        try {
            f();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Only the first failure counts. done_ is set before release() and the signal, so whatever
    // these trigger finds the fetch already ended.
    void fail(std::exception_ptr error) {
        if (done_) return;
        done_ = true;
        error_ = error;
        timer_.stop();
        deadline_.stop();
        release();
        emit finished();
    }

    // Stops listening and, while nothing has answered, stops the request.
    // A reply that has its status (an error page refused at its head) is only
    // let go: Qt's network thread may already be reporting that status's
    // error, and an abort() then sets a second error ("must only be called
    // once"); deleting the reply, as the destructor does, closes its connection.
    void release() {
        if (!reply_) return;
        // Disconnected before abort(), which emits finished and would otherwise call onFinished()
        // in the middle of fail() or the destructor.
        reply_->disconnect(this);
        const bool answered = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (!answered && !reply_->isFinished() && reply_->error() == QNetworkReply::NoError) reply_->abort();
    }

    QUrl address_;
    StatusMessage statusMessage_;
    std::function<void()> onHead_;
    Chunk onChunk_;
    QPointer<QNetworkReply> reply_;
    QTimer timer_;
    QTimer deadline_;
    bool headSeen_ = false;
    bool done_ = false;
    qint64 received_ = 0;
    std::exception_ptr error_;
};

// A fetch that ended before this call has already emitted its signal, and awaiting it then would
// never resume; hence the done() check. The fetch must outlive the wait.
QCoro::Task<void> waitFor(Fetch* fetch) {
    if (!fetch->done()) co_await qCoro(fetch, &Fetch::finished);
    if (fetch->error()) std::rethrow_exception(fetch->error());
}

// Needed for std::filesystem::rename(), which replaces an existing target where QFile::rename()
// refuses.
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

}  // namespace

void requireSafeAddress(const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("https")) return;
    if (scheme == QLatin1String("http") && isLoopbackHost(address.host())) return;
    throw BlocklistAddressError(
        QStringLiteral("endereço recusado (só https, ou http em loopback): %1").arg(address.toString()));
}

QCoro::Task<QString> downloadToFile(QString targetPath, QNetworkAccessManager* client, QUrl address,
                                    DownloadOptions options) {
    requireSafeAddress(address);
    const QString partial = targetPath + QStringLiteral(".parte");
    // Shared by the callbacks kept inside the Fetch and by this coroutine, which flushes the file
    // and reads the digest after the transfer.
    auto file = std::make_shared<QFile>(partial);
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto received = std::make_shared<qint64>(0);
    const QString shown = address.toString();
    // Runs only once a 200 status is in, so a request that fails before that neither truncates an
    // earlier partial file nor creates a folder.
    auto onHead = [file, targetPath, partial] {
        QDir().mkpath(QFileInfo(targetPath).absolutePath());
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw BlocklistFileError(QStringLiteral("não foi possível gravar %1: %2").arg(partial, file->errorString()));
    };
    auto onChunk = [file, hash, received, progress = options.onProgress, partial](const QByteArray& chunk) {
        // The digest covers the bytes as written, after any inflation by Qt, and therefore equals
        // sha256OfFileNow() on the finished file.
        hash->addData(chunk);
        if (file->write(chunk) != chunk.size())
            throw BlocklistFileError(QStringLiteral("não foi possível gravar %1: %2").arg(partial, file->errorString()));
        *received += chunk.size();
        if (progress) progress(*received);
    };
    auto fetch = std::make_unique<Fetch>(
        client, address, options.responseTimeout,
        [shown](int status) { return QStringLiteral("GET %1 devolveu %2").arg(shown).arg(status); }, onHead, onChunk,
        options.deadline);
    try {
        co_await waitFor(fetch.get());
    } catch (...) {
        file->close();   // the ".parte" stays; the next download to this target overwrites it
        throw;
    }
    // QFile buffers its writes, so a full disk may show only here; the check must precede the
    // rename, or a short file would replace the target.
    if (!file->flush()) {
        file->close();
        throw BlocklistFileError(QStringLiteral("não foi possível gravar %1: %2").arg(partial, file->errorString()));
    }
    file->close();
    std::error_code ec;
    // One rename replaces the old file, so no reader ever finds the target missing.
    std::filesystem::rename(fsPath(partial), fsPath(targetPath), ec);
    if (ec)
        throw BlocklistFileError(
            QStringLiteral("não foi possível renomear %1: %2").arg(partial, QString::fromStdString(ec.message())));
    const QString digest = QString::fromLatin1(hash->result().toHex());
    co_return digest;
}

QCoro::Task<QByteArray> downloadBytes(QNetworkAccessManager* client, QUrl address,
                                      std::chrono::milliseconds responseTimeout) {
    requireSafeAddress(address);
    auto body = std::make_shared<QByteArray>();
    auto fetch = std::make_unique<Fetch>(
        client, address, responseTimeout, [](int status) { return QStringLiteral("HTTP %1 ao baixar").arg(status); },
        [] {}, [body](const QByteArray& chunk) { body->append(chunk); });
    co_await waitFor(fetch.get());
    const QByteArray result = *body;
    co_return result;
}

QString sha256OfFileNow(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BlocklistFileError(QStringLiteral("não foi possível ler %1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads 1 MiB at a time, so memory use does not grow with the file. An empty file gives the
    // digest of zero bytes.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0) throw BlocklistFileError(QStringLiteral("não foi possível ler %1: %2").arg(path, file.errorString()));
        if (got == 0) break;
        hash.addData(QByteArrayView(chunk.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<QString> sha256OfFile(QString path) {
    // The path is copied into the lambda, so the worker does not depend on this coroutine's frame.
    auto task = runOffThread([path] { return sha256OfFileNow(path); });
    const QString digest = co_await std::move(task);
    co_return digest;
}

QCoro::Task<QString> applyDeltaByMerge(QString basePath, QString deltaPath, QString outputPath) {
    // An exception from the merge, such as the one for invalid UTF-8, is carried back by
    // runOffThread() and thrown here at the co_await.
    auto task = runOffThread([basePath, deltaPath, outputPath] {
        return applyDeltaByMergeNow(basePath, deltaPath, outputPath);
    });
    const QString digest = co_await std::move(task);
    co_return digest;
}

}  // namespace murvello

#include "file_transfer.moc"
