#pragma once

// The catalogue of the current language for QML: `L10n.s.<key>` is a plain text,
// `L10n.plural(key, n)` and `L10n.format(key, [args])` the texts with values.

#include <QObject>
#include <QQmlPropertyMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "l10n/catalogue.h"

class QQmlEngine;
class QJSEngine;

namespace murvello::l10n {

class L10n : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString localeName READ localeName NOTIFY languageChanged)
    // An object with a property per text, not a map: QML copies a map value whole
    // into its engine at every read, which for the catalogue is thousands of
    // strings per `L10n.s.<key>` and keeps the collector busy. Still announced
    // on a switch, for bindings that name `L10n.s` alone to follow the language.
    Q_PROPERTY(QObject* s READ strings NOTIFY languageChanged)

public:
    // Starts in the language resolved from the system's preferred languages.
    // No default constructor: Qt builds a QML singleton that has one itself,
    // beside this instance, and would skip create().
    explicit L10n(QObject* parent);

    // The one catalogue that QML and C++ code share: QML's `L10n` is it.
    static L10n* instance();
    static L10n* create(QQmlEngine*, QJSEngine*);

    const AppLocalizations& catalogue() const { return *catalogue_; }
    QString localeName() const { return catalogue_->localeName(); }
    const QQmlPropertyMap& texts() const { return *texts_; }
    QObject* strings() const { return texts_; }

    // Switches to the catalogue of a locale; an unsupported one falls back to English.
    Q_INVOKABLE void setLocale(const QString& localeName);
    Q_INVOKABLE QString t(const QString& key) const;
    Q_INVOKABLE QString plural(const QString& key, double count) const;
    Q_INVOKABLE QString format(const QString& key, const QStringList& arguments) const;
    Q_INVOKABLE QString folegoMinutes(double minutes) const;
    Q_INVOKABLE QString tasksRewardSemantics(double minutes) const;

signals:
    void languageChanged();

private:
    std::unique_ptr<AppLocalizations> catalogue_;
    QQmlPropertyMap* texts_;
};

}  // namespace murvello::l10n

namespace murvello {

// The current language's catalogue, for the C++ side's texts. One shared helper:
// a file-local copy in each source would clash where sources are compiled together.
inline const l10n::AppLocalizations& texts() { return l10n::L10n::instance()->catalogue(); }

}  // namespace murvello
