/*
 * Keeps one catalogue for the current locale and serves it to QML in two ways: as a property map
 * filled with the plain texts, and through invokable lookups that pass on to the catalogue.
 * setLocale changes both together: it replaces the catalogue, refills the map from it and then
 * announces the change, so bindings read texts of one language. The constructor runs it once,
 * which is why the lookups can dereference catalogue_ without a null check. Lookups that take a
 * key from QML turn an unknown key into a warning and hand the key back, while a switch of locale
 * expects its keys to be known.
 */
#include "l10n/l10n.h"

#include <QLocale>
#include <QQmlEngine>

#include <cmath>

namespace murvello::l10n {

// The map is a child of this object and is deleted with it. It has to exist before the body runs,
// because setLocale fills it at once.
L10n::L10n(QObject* parent) : QObject(parent), texts_(new QQmlPropertyMap(this)) {
    // QML reaches the map through the `s` property. Explicit C++ ownership keeps the engine's
    // garbage collector from deleting an object that texts_ still points to.
    QQmlEngine::setObjectOwnership(texts_, QQmlEngine::CppOwnership);
    // The whole preference list goes in, not just its first language. setLocale resolves the
    // result once more, so resolveLocale has to map a name it returned to that same name.
    setLocale(resolveLocale(QLocale::system().uiLanguages()));
}

L10n* L10n::instance() {
    // Built on the first call and never deleted, so the pointer stays valid until the process
    // ends, even for code that runs during static destruction. The object belongs to the thread
    // that makes this first call.
    static L10n* l10n = new L10n(nullptr);
    return l10n;
}

// Factory the QML engine calls for the singleton. It ignores both engines and hands out the shared
// instance, so a language switch made from C++ also reaches QML.
L10n* L10n::create(QQmlEngine*, QJSEngine*) {
    L10n* l10n = instance();
    // An engine takes ownership of what a singleton factory returns unless told otherwise. Without
    // this line, destroying the engine would delete the shared object and leave the static pointer
    // in instance() dangling.
    QQmlEngine::setObjectOwnership(l10n, QQmlEngine::CppOwnership);
    return l10n;
}

void L10n::setLocale(const QString& localeName) {
    const QString resolved = resolveLocale({localeName});
    // Compares the resolved name, not the requested one, so two requests that resolve to the same
    // locale cause no refill and no signal. The null check is for the call from the constructor,
    // when there is no catalogue yet.
    if (catalogue_ && catalogue_->localeName() == resolved) return;
    // The assignment destroys the old catalogue. A reference taken earlier from catalogue() or
    // murvello::texts() ends here, so callers must fetch it again after a switch rather than keep
    // it.
    catalogue_ = lookupAppLocalizations(resolved);
    // At once: one property at a time would rebuild the map's type per text.
    QVariantHash texts;
    // Reads from the new catalogue, so this has to follow the assignment above. UnknownTextKey is
    // not caught in this method, so textKeys() must list only keys that text() can find.
    for (const QString& key : textKeys()) texts.insert(key, catalogue_->text(key));
    // The map object stays the same across languages. Keys it already holds get new values, so QML
    // bindings to single texts update without a new map.
    texts_->insert(texts);
    // Comes last, so a handler that reads localeName or a text already sees the new language.
    emit languageChanged();
}

// QML cannot take a C++ exception: an unknown key is reported and shown as itself.
QString L10n::t(const QString& key) const {
    try {
        return catalogue_->text(key);
    } catch (const UnknownTextKey& e) {
        // The message is an argument, not the format string, because a percent sign in it would
        // otherwise be read as a conversion.
        qWarning("%s", e.what());
        return key;
    }
}

QString L10n::plural(const QString& key, double count) const {
    try {
        // QML numbers arrive as doubles, while the catalogue picks a form by whole number. Halves
        // round away from zero: 0.4 asks for the form of 0, 1.4 for that of 1 and 2.5 for that of
        // 3.
        return catalogue_->plural(key, std::llround(count));
    } catch (const UnknownTextKey& e) {
        qWarning("%s", e.what());
        return key;
    }
}

QString L10n::format(const QString& key, const QStringList& arguments) const {
    try {
        // The temporary byte array lives until the end of this full expression, so the pointer is
        // valid during the call but must not be kept after it. Characters outside Latin-1 are lost
        // in the conversion, so keys have to stay within it.
        return catalogue_->format(key.toLatin1().constData(), arguments);
    } catch (const UnknownTextKey& e) {
        qWarning("%s", e.what());
        return key;
    }
}

// Has no key from QML and therefore no fallback, unlike the lookups above. Minutes round like the
// count in plural(): 4.5 is shown as 5.
QString L10n::folegoMinutes(double minutes) const { return catalogue_->folegoMinutes(std::llround(minutes)); }

QString L10n::tasksRewardSemantics(double minutes) const {
    return catalogue_->tasksRewardSemantics(std::llround(minutes));
}

}  // namespace murvello::l10n
