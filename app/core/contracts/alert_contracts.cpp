#include "core/contracts/alert_contracts.h"

namespace murvello {

InvalidArgumentError::InvalidArgumentError(QString name, const QString& message)
    : std::invalid_argument(message.toStdString()), name_(std::move(name)) {}

void requireAlertLocale(const QString& locale) {
    if (locale == u"pt-BR" || locale == u"en") return;
    throw InvalidArgumentError(QStringLiteral("locale"), QStringLiteral("use pt-BR ou en"));
}

}  // namespace murvello
