/*
 * Checks form text and answers with a localised message for the first rule it breaks, or nothing.
 * The KitValidators methods wrap the free functions for QML, fetching the catalogue on each call
 * and turning "no message" into an empty string.
 */
#include "ui/validators.h"

#include <QRegularExpression>

#include "l10n/l10n.h"

namespace murvello::ui {

ValidationResult requiredField(const l10n::AppLocalizations& l10n, const QString& text) {
    // Nothing is trimmed, so a single space counts as filled in.
    if (text.isEmpty()) return l10n.text("kitFillInField");
    return std::nullopt;
}

ValidationResult validatePin(const l10n::AppLocalizations& l10n, const QString& text) {
    if (text.isEmpty()) return l10n.text("kitFillInField");
    // ASCII digits only: \d would also let other scripts' digits through.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch()) return l10n.text("kitPinNumbersOnly");
    if (text.size() < 6 || text.size() > 8) return l10n.text("kitPinLength");
    return std::nullopt;
}

// Only equality is tested: the digit and length rules hold for the confirmation only if newPin has
// itself gone through validatePin.
ValidationResult validatePinConfirm(const l10n::AppLocalizations& l10n, const QString& text,
                                    const QString& newPin) {
    if (text.isEmpty()) return l10n.text("kitFillInField");
    if (text != newPin) return l10n.text("kitPinMustMatch");
    return std::nullopt;
}

QString KitValidators::required(const QString& text) const {
    return requiredField(l10n::L10n::instance()->catalogue(), text).value_or(QString());
}

QString KitValidators::pin(const QString& text) const {
    return validatePin(l10n::L10n::instance()->catalogue(), text).value_or(QString());
}

QString KitValidators::pinConfirm(const QString& text, const QString& newPin) const {
    return validatePinConfirm(l10n::L10n::instance()->catalogue(), text, newPin).value_or(QString());
}

}  // namespace murvello::ui
