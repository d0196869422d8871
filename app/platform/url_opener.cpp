/*
 * Hands addresses to the desktop through QDesktopServices; the result tells whether the request
 * was accepted, not whether a page loaded.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>

namespace murvello::platform {

namespace {

class SystemUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

}  // namespace

std::shared_ptr<UrlOpener> systemUrlOpener() { return std::make_shared<SystemUrlOpener>(); }

}  // namespace murvello::platform
