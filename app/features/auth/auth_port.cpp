/*
 * Gives QML the sign-in state and opens pages of a configured site. Any of the shared dependencies
 * may be null: signedIn() and googleAvailable() then answer false, and openSitePage() returns
 * without doing anything.
 */
#include "features/auth/auth_port.h"

#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "platform/url_opener.h"

namespace murvello {

AuthPort::AuthPort(std::shared_ptr<AuthService> auth, std::shared_ptr<SignedInHolder> signedIn,
                   std::shared_ptr<platform::UrlOpener> browser, QUrl site, QObject* parent)
    : QObject(parent),
      auth_(std::move(auth)),
      signedIn_(std::move(signedIn)),
      browser_(std::move(browser)),
      site_(std::move(site)) {
    if (signedIn_) connect(signedIn_.get(), &SignedInHolder::changed, this, &AuthPort::signedInChanged);
}

bool AuthPort::signedIn() const { return signedIn_ && signedIn_->signedIn(); }

bool AuthPort::googleAvailable() const { return auth_ && auth_->isAvailable(); }

void AuthPort::openSitePage(const QString& path) const {
    if (!browser_ || !site_.isValid() || site_.scheme().isEmpty() || site_.host().isEmpty()) return;
    QUrl page = site_;
    // Trailing slashes are cut before joining, so a base path of "/app/" and "/termos" give
    // "/app/termos" and not "/app//termos".
    QString base = page.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    page.setPath(base + path);
    browser_->open(page);
}

}  // namespace murvello
