#pragma once

// The validation cycle of a labelled field: it validates when it loses focus and
// on submit, and re-validates on each change only while it shows its own error, so
// a clean field shows no error during typing and a shown error clears as soon as
// the text is fixed. An error imposed by the caller takes precedence.

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "ui/validators.h"

namespace murvello::ui {

class FieldValidation : public QObject {
    Q_OBJECT
    // A function of the text that returns the message, or "", null or undefined.
    Q_PROPERTY(QJSValue validator READ validator WRITE setValidator NOTIFY validatorChanged)
    Q_PROPERTY(QString errorText READ errorText WRITE setErrorText NOTIFY shownErrorChanged)
    Q_PROPERTY(QString ownError READ ownError NOTIFY shownErrorChanged)
    Q_PROPERTY(QString shownError READ shownError NOTIFY shownErrorChanged)

public:
    using Validator = std::function<ValidationResult(const QString&)>;

    explicit FieldValidation(QObject* parent = nullptr);

    QJSValue validator() const { return jsValidator_; }
    void setValidator(const QJSValue& validator);
    void setValidator(Validator validator);
    QString errorText() const { return errorText_; }
    void setErrorText(const QString& text);
    QString ownError() const { return ownError_; }
    QString shownError() const { return errorText_.isEmpty() ? ownError_ : errorText_; }

    // Runs the validator now and shows its message; true when there is none.
    Q_INVOKABLE bool validate(const QString& text);
    Q_INVOKABLE void textEdited(const QString& text);
    Q_INVOKABLE void focusLost(const QString& text);
    // Clears the field's own message, as before any validation.
    Q_INVOKABLE void reset();

signals:
    void validatorChanged();
    void shownErrorChanged();

private:
    ValidationResult run(const QString& text);
    void setOwnError(const QString& message);

    QJSValue jsValidator_;
    Validator validator_;
    QString errorText_;
    QString ownError_;
};

}  // namespace murvello::ui
