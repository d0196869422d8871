#pragma once

// Validators of the kit's forms: a message when the text is refused, none when it
// passes. The PIN form uses them; other screens reuse requiredField.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "l10n/catalogue.h"

namespace murvello::ui {

using ValidationResult = std::optional<QString>;

ValidationResult requiredField(const l10n::AppLocalizations& l10n, const QString& text);
// Empty, then digits only, then 6 to 8 long, in that order.
ValidationResult validatePin(const l10n::AppLocalizations& l10n, const QString& text);
// Empty, then equal to the new PIN as it stands now.
ValidationResult validatePinConfirm(const l10n::AppLocalizations& l10n, const QString& text,
                                    const QString& newPin);

// The same validators for QML, in the current language: the message, or "" when the
// text passes.
class KitValidators : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    Q_INVOKABLE QString required(const QString& text) const;
    Q_INVOKABLE QString pin(const QString& text) const;
    Q_INVOKABLE QString pinConfirm(const QString& text, const QString& newPin) const;
};

}  // namespace murvello::ui
