#pragma once

// Sign-in and password-reset links ("murvello://auth-callback?code=...") reach
// the app as the argument of a new process, started by the desktop's handler
// of the app's link scheme. The first process of this user listens on a local
// socket; a later one hands its link to it and leaves, so the link opens in
// the app already running instead of in a second window.

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace murvello {

class LinkRelay : public QObject {
    Q_OBJECT

public:
    static constexpr const char* scheme = "murvello";

    explicit LinkRelay(QObject* parent = nullptr);
    ~LinkRelay() override;

    // This user's socket name.
    static QString defaultServerName();
    // The first argument that is a link of the app's scheme.
    static std::optional<QUrl> linkIn(const QStringList& arguments);
    // Hands `link` to the process listening on `serverName`; false when none
    // does (this process is then the app).
    static bool handOver(const QString& serverName, const QUrl& link, int timeoutMs = 3000);

    // Listens for links handed over; a stale socket of a process that ended
    // is replaced. False when another process listens already.
    bool listen(const QString& serverName);

signals:
    void linkReceived(const QUrl& link);

private:
    void onConnection();

    std::unique_ptr<QLocalServer> server_;
};

}  // namespace murvello
