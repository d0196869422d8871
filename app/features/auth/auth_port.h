#pragma once

// What the account screens need of the app: the account service, whether
// someone is signed in (announced on every change), whether Google sign-in
// is offered (cloud mode), and the product site's pages in the browser.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace murvello {

class AuthService;
class SignedInHolder;
namespace platform {
class UrlOpener;
}

class AuthPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool googleAvailable READ googleAvailable CONSTANT)

public:
    AuthPort(std::shared_ptr<AuthService> auth, std::shared_ptr<SignedInHolder> signedIn,
             std::shared_ptr<platform::UrlOpener> browser, QUrl site, QObject* parent = nullptr);

    const std::shared_ptr<AuthService>& service() const { return auth_; }
    bool signedIn() const;
    bool googleAvailable() const;
    // A page of the product site ("/termos"); a bad address or a browser
    // that does not open is left without a word.
    void openSitePage(const QString& path) const;

signals:
    void signedInChanged();

private:
    std::shared_ptr<AuthService> auth_;
    std::shared_ptr<SignedInHolder> signedIn_;
    std::shared_ptr<platform::UrlOpener> browser_;
    QUrl site_;
};

}  // namespace murvello
