#pragma once

// The texts of the app in English and Brazilian Portuguese. Each screen family
// registers its own entries from its own file (texts_<family>.cpp) with
// registerTexts/registerPlurals; keys are camelCase and start with the family's
// name so that QML can read them as `L10n.s.<key>`.

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace murvello::l10n {

enum class Language { en, pt };

struct TextEntry {
    const char* key;
    const char* en;  // UTF-8; "%1", "%2"... stand for the embedded values
    const char* pt;
};

// The forms of a count text; "%1" stands for the count. `zero` may be null.
struct PluralForms {
    const char* zero;
    const char* one;
    const char* other;
};

struct PluralEntry {
    const char* key;
    PluralForms en;
    PluralForms pt;
};

enum class PluralForm { zero, one, other };

// The zero form for 0 where the text has one, the one form for exactly 1, the
// other form for every other count, 0 included when there is no zero form. The
// same rule in both languages (unlike Qt's Portuguese rule, which puts 0 with 1).
PluralForm choosePluralForm(long long count, bool hasZeroForm);

// Register entries at static-initialisation time; a repeated key is a programming
// error and is reported by duplicateKeys(). Returns true so it can initialise a constant.
bool registerTexts(std::initializer_list<TextEntry> entries);
bool registerPlurals(std::initializer_list<PluralEntry> entries);
// Keys registered more than once, for the catalogue's own test.
QStringList duplicateKeys();
QStringList textKeys();
QStringList pluralKeys();

class UnknownTextKey : public std::logic_error {
public:
    explicit UnknownTextKey(const QString& key);
};

class UnsupportedLocale : public std::invalid_argument {
public:
    explicit UnsupportedLocale(const QString& locale);
};

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en" or "pt".
    virtual QString localeName() const = 0;
    virtual Language language() const = 0;

    // The text of a key; an unknown key throws UnknownTextKey.
    QString text(const char* key) const;
    QString text(const QString& key) const;
    // The text with %1, %2... replaced by the arguments.
    QString format(const char* key, const QStringList& arguments) const;
    // The form of a count text chosen by choosePluralForm, with %1 replaced by the count.
    QString plural(const char* key, long long count) const;
    QString plural(const QString& key, long long count) const;

    // Reward choices of the task sheet and their accessibility label.
    QString folegoMinutes(long long minutes) const;
    QString tasksRewardSemantics(long long minutes) const;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    Language language() const override { return Language::en; }
};

class AppLocalizationsPt final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("pt"); }
    Language language() const override { return Language::pt; }
};

// The language code of a locale name ("pt_PT", "pt-BR", "en"), deprecated codes
// replaced by their current ones.
QString languageCode(const QString& localeName);
// True for a locale whose language is English or Portuguese.
bool isSupported(const QString& localeName);
// A new catalogue for "en" or "pt" (by language code); any other language throws
// UnsupportedLocale naming the locale.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& localeName);
// The first of the preferred locales whose language is supported; "en" when none is.
QString resolveLocale(const QStringList& preferredLocales);

}  // namespace murvello::l10n
