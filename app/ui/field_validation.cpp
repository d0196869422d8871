/*
 * Runs a field's validator and keeps the message it yields. The validator is either a C++ function
 * or a QML one, and setting one drops the other. Both validate and textEdited store their result
 * through setOwnError, which signals only a change.
 */
#include "ui/field_validation.h"

namespace murvello::ui {

FieldValidation::FieldValidation(QObject* parent) : QObject(parent) {}

// A message already stored stays until the next run.
void FieldValidation::setValidator(const QJSValue& validator) {
    jsValidator_ = validator;
    validator_ = nullptr;
    emit validatorChanged();
}

void FieldValidation::setValidator(Validator validator) {
    validator_ = std::move(validator);
    jsValidator_ = QJSValue();
    emit validatorChanged();
}

void FieldValidation::setErrorText(const QString& text) {
    if (text == errorText_) return;
    errorText_ = text;
    emit shownErrorChanged();
}

ValidationResult FieldValidation::run(const QString& text) {
    if (validator_) return validator_(text);
    if (!jsValidator_.isCallable()) return std::nullopt;
    const QJSValue result = jsValidator_.call({QJSValue(text)});
    // An error object, null, undefined and an empty string all mean valid; anything else becomes
    // the message as text.
    if (result.isError() || result.isNull() || result.isUndefined()) return std::nullopt;
    const QString message = result.toString();
    if (message.isEmpty()) return std::nullopt;
    return message;
}

void FieldValidation::setOwnError(const QString& message) {
    if (message == ownError_) return;
    ownError_ = message;
    emit shownErrorChanged();
}

bool FieldValidation::validate(const QString& text) {
    const ValidationResult message = run(text);
    setOwnError(message.value_or(QString()));
    return !message.has_value();
}

void FieldValidation::textEdited(const QString& text) {
    // Looks at the field's own error, so an imposed errorText alone does not start validation
    // during typing.
    if (ownError_.isEmpty()) return;
    setOwnError(run(text).value_or(QString()));
}

void FieldValidation::focusLost(const QString& text) { validate(text); }

void FieldValidation::reset() { setOwnError(QString()); }

}  // namespace murvello::ui
