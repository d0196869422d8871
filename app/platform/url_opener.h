#pragma once

#include <QUrl>

#include <memory>

namespace murvello::platform {

// Opens an address in the user's default browser (as an external application).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when no browser could be asked to open it.
    virtual bool open(const QUrl& url) = 0;
};

// QDesktopServices underneath.
std::shared_ptr<UrlOpener> systemUrlOpener();

}  // namespace murvello::platform
