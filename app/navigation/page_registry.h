#pragma once

#include <QString>

namespace murvello {

// The QML file that builds each route's page, by route name. A route without
// one shows a placeholder page named after it until its screen lands.
QString pageUrlFor(const QString& routeName);

// The sheet that tells a guardian about alert e-mails; empty while it is not built.
QString guardianEmailNoticeUrl();

}  // namespace murvello
