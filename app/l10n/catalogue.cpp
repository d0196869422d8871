/*
 * Keeps the app's texts in one process-wide registry and looks them up by key for the chosen
 * language. Registration fills two tables, plain texts and count texts, and notes keys used twice
 * across both. AppLocalizations holds no texts: its language() only selects which side of an entry
 * is read, and format() and plural() then fill in the placeholders. The locale functions reduce a
 * locale name to a language code and decide which catalogue serves it.
 */
#include "l10n/catalogue.h"

#include <QHash>

#include <mutex>
#include <optional>

namespace murvello::l10n {

namespace {

// The mutex guards all three containers. Entries hold bare char pointers that are not copied, so
// the registered strings must live as long as the registry, as string literals do.
struct Registry {
    std::mutex mutex;
    QHash<QString, TextEntry> texts;
    QHash<QString, PluralEntry> plurals;
    QStringList duplicates;
};

Registry& registry() {
    // Created on first use, so registrations during static initialisation work in whatever order
    // the source files are initialised.
    static Registry instance;
    return instance;
}

QString fromUtf8(const char* text) { return text == nullptr ? QString() : QString::fromUtf8(text); }

// Returns a copy, so the caller can go on using the entry after the lock is released.
std::optional<TextEntry> findText(const QString& key) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.texts.constFind(key);
    if (it == r.texts.constEnd()) return std::nullopt;
    return *it;
}

std::optional<PluralEntry> findPlural(const QString& key) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.plurals.constFind(key);
    if (it == r.plurals.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace

PluralForm choosePluralForm(long long count, bool hasZeroForm) {
    if (count == 0 && hasZeroForm) return PluralForm::zero;
    if (count == 1) return PluralForm::one;
    // Negative counts land here too: -1 takes the other form, not the one form.
    return PluralForm::other;
}

bool registerTexts(std::initializer_list<TextEntry> entries) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const TextEntry& e : entries) {
        const QString key = QString::fromLatin1(e.key);
        // Both tables are checked, so a key used once as a text and once as a plural also counts
        // as a duplicate. The insert below still goes ahead, and within one table the later entry
        // wins.
        if (r.texts.contains(key) || r.plurals.contains(key)) r.duplicates.append(key);
        r.texts.insert(key, e);
    }
    return true;
}

bool registerPlurals(std::initializer_list<PluralEntry> entries) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const PluralEntry& e : entries) {
        const QString key = QString::fromLatin1(e.key);
        if (r.texts.contains(key) || r.plurals.contains(key)) r.duplicates.append(key);
        r.plurals.insert(key, e);
    }
    return true;
}

QStringList duplicateKeys() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.duplicates;
}

QStringList textKeys() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    QStringList keys = r.texts.keys();
    // QHash has no fixed order; sorting gives the same list on every run.
    keys.sort();
    return keys;
}

QStringList pluralKeys() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    QStringList keys = r.plurals.keys();
    keys.sort();
    return keys;
}

UnknownTextKey::UnknownTextKey(const QString& key)
    : std::logic_error("no text with the key " + key.toStdString()) {}

UnsupportedLocale::UnsupportedLocale(const QString& locale)
    : std::invalid_argument("AppLocalizations has no catalogue for the locale \"" +
                            locale.toStdString() + "\"") {}

QString AppLocalizations::text(const char* key) const { return text(QString::fromLatin1(key)); }

QString AppLocalizations::text(const QString& key) const {
    const std::optional<TextEntry> entry = findText(key);
    if (!entry) throw UnknownTextKey(key);
    // An entry whose string is null for this language yields an empty QString instead of an
    // exception; only a missing key throws.
    return fromUtf8(language() == Language::pt ? entry->pt : entry->en);
}

QString AppLocalizations::format(const char* key, const QStringList& arguments) const {
    QString result = text(key);
    // Replace from the highest index down so that %1 never eats the start of %10.
    for (qsizetype i = arguments.size(); i >= 1; --i) {
        result.replace(QStringLiteral("%") + QString::number(i), arguments[i - 1]);
    }
    return result;
}

QString AppLocalizations::plural(const char* key, long long count) const {
    return plural(QString::fromLatin1(key), count);
}

QString AppLocalizations::plural(const QString& key, long long count) const {
    const std::optional<PluralEntry> entry = findPlural(key);
    if (!entry) throw UnknownTextKey(key);
    const PluralForms& forms = language() == Language::pt ? entry->pt : entry->en;
    const char* chosen = forms.other;
    // The zero form can be chosen only when its pointer is non-null, so a text without one falls
    // through to its other form at 0.
    switch (choosePluralForm(count, forms.zero != nullptr)) {
    case PluralForm::zero: chosen = forms.zero; break;
    case PluralForm::one: chosen = forms.one; break;
    case PluralForm::other: chosen = forms.other; break;
    }
    // Only %1 is filled here. Further placeholders such as %2 stay in the result for the caller to
    // replace.
    return fromUtf8(chosen).replace(QStringLiteral("%1"), QString::number(count));
}

QString AppLocalizations::folegoMinutes(long long minutes) const {
    return format("folegoMinutes", {QString::number(minutes)});
}

QString AppLocalizations::tasksRewardSemantics(long long minutes) const {
    return format("tasksRewardSemantics", {QString::number(minutes)});
}

QString languageCode(const QString& localeName) {
    // Cuts at the first underscore, then at the first hyphen, so both separators work: "pt_BR"
    // gives "pt", and "iw-IL" gives "iw", which the table turns into "he".
    QString code = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    // Deprecated ISO 639 codes, as the locale data replaces them.
    static const QHash<QString, QString> replaced = {
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    // The code is also the default value, so one that is not in the table comes back unchanged.
    return replaced.value(code, code);
}

bool isSupported(const QString& localeName) {
    const QString code = languageCode(localeName);
    return code == QLatin1String("en") || code == QLatin1String("pt");
}

// Must accept the same codes as isSupported(); otherwise resolveLocale() could return a code that
// throws here.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& localeName) {
    const QString code = languageCode(localeName);
    if (code == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
    if (code == QLatin1String("pt")) return std::make_unique<AppLocalizationsPt>();
    throw UnsupportedLocale(localeName);
}

QString resolveLocale(const QStringList& preferredLocales) {
    for (const QString& locale : preferredLocales) {
        // Returns the bare code, not the locale: for "fr-FR" followed by "pt-PT" the result is
        // "pt".
        if (isSupported(locale)) return languageCode(locale);
    }
    return QStringLiteral("en");
}

}  // namespace murvello::l10n
