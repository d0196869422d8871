/*
 * Checks how preferred languages become one supported locale, how a locale name finds its text
 * table, and what a table returns for plurals, named texts and unknown keys. Control runs from
 * resolveLocale through lookupAppLocalizations to the table's text and plural methods, and L10n
 * offers the same texts to QML as a map that follows the locale. Failures differ by layer: the
 * lookup and the tables throw, while L10n falls back to English or returns the unknown key itself.
 */
#include <gtest/gtest.h>

#include "l10n/catalogue.h"
#include "l10n/l10n.h"

using namespace murvello::l10n;

TEST(L10nLocale, ResolvesFromPreferredLanguages) {
    struct Case {
        QStringList preferred;
        const char* expected;
    };
    // The first supported language wins and its region is dropped: "es" and "de" are skipped to
    // reach "pt-BR", while "en-GB" ahead of "pt-BR" gives "en". With no match, or an empty list,
    // the answer is "en".
    const Case cases[] = {
        {{"pt-PT"}, "pt"},
        {{"pt_BR", "en-US"}, "pt"},
        {{"es-ES"}, "en"},
        {{}, "en"},
        {{"es", "de", "pt-BR"}, "pt"},
        {{"en-GB", "pt-BR"}, "en"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveLocale(c.preferred), QString::fromLatin1(c.expected)) << c.preferred.join(',').toStdString();
        // The lookup throws for an unsupported name, so this also proves that resolveLocale yields
        // names the lookup accepts.
        EXPECT_EQ(lookupAppLocalizations(resolveLocale(c.preferred))->localeName(), QString::fromLatin1(c.expected));
    }
}

TEST(L10nLocale, LookupRefusesUnsupportedLanguageNamingIt) {
    EXPECT_EQ(lookupAppLocalizations("pt_PT")->localeName(), "pt");
    EXPECT_TRUE(isSupported("en_GB"));
    EXPECT_FALSE(isSupported("es"));
    try {
        lookupAppLocalizations("es_ES");
        // Reached only when nothing was thrown; FAIL records the failure and leaves the test.
        FAIL() << "expected UnsupportedLocale";
    } catch (const UnsupportedLocale& e) {
        EXPECT_NE(std::string(e.what()).find("es_ES"), std::string::npos);
    }
}

TEST(L10nPlural, ZeroUsesZeroFormOnlyWhereOneExists) {
    AppLocalizationsEn en;
    AppLocalizationsPt pt;
    // Qt's own Portuguese rule would put 0 in the singular: ours does not.
    EXPECT_EQ(en.plural("fmtSeconds", 0), "0 seconds");
    EXPECT_EQ(pt.plural("fmtSeconds", 0), "0 segundos");
    EXPECT_EQ(en.plural("fmtSeconds", 1), "1 second");
    EXPECT_EQ(pt.plural("fmtSeconds", 1), "1 segundo");
    EXPECT_EQ(en.plural("fmtSeconds", 2), "2 seconds");
    EXPECT_EQ(pt.plural("fmtSeconds", 2), "2 segundos");
    EXPECT_EQ(en.plural("fmtAppCount", 0), "no apps");
    EXPECT_EQ(pt.plural("fmtAppCount", 0), "nenhum app");
    EXPECT_EQ(pt.plural("fmtAppCount", 1), "1 app");
    // Only exactly 1 takes the singular, so -1 gets the plural form.
    EXPECT_EQ(pt.plural("fmtAppCount", -1), "-1 apps");
    // The second argument tells whether the text has a zero form; without one, 0 falls to the
    // general plural.
    EXPECT_EQ(choosePluralForm(0, false), PluralForm::other);
    EXPECT_EQ(choosePluralForm(0, true), PluralForm::zero);
    EXPECT_EQ(choosePluralForm(1, true), PluralForm::one);
}

TEST(L10nCatalogue, NamedMembersAndUnknownKeys) {
    AppLocalizationsEn en;
    AppLocalizationsPt pt;
    EXPECT_EQ(en.folegoMinutes(10), "10 min");
    EXPECT_EQ(pt.folegoMinutes(10), "10 min");
    EXPECT_EQ(en.tasksRewardSemantics(15), "Earns 15 minutes of Breath");
    EXPECT_EQ(pt.tasksRewardSemantics(15), "Rende 15 minutos de Vezedo");
    EXPECT_THROW(en.text("noSuchKey"), UnknownTextKey);
    // The streamed list names the offending keys when the check fails.
    EXPECT_TRUE(duplicateKeys().isEmpty()) << duplicateKeys().join(',').toStdString();
}

TEST(L10nCatalogue, EveryTextExistsInBothLanguages) {
    AppLocalizationsEn en;
    AppLocalizationsPt pt;
    for (const QString& key : textKeys()) {
        EXPECT_FALSE(en.text(key).isEmpty()) << key.toStdString();
        EXPECT_FALSE(pt.text(key).isEmpty()) << key.toStdString();
    }
}

TEST(L10nQml, SwitchingLocaleRefreshesTheTextMap) {
    L10n l10n(nullptr);
    l10n.setLocale("pt-BR");
    EXPECT_EQ(l10n.localeName(), "pt");
    EXPECT_EQ(l10n.texts().value("kitBack").toString(), "Voltar");
    // The map refuses a few names of its own: every text must still reach QML.
    EXPECT_EQ(l10n.texts().keys().size(), textKeys().size());
    // Moving from Portuguese to an unsupported language must land on English, not keep the
    // previous texts.
    l10n.setLocale("fr");
    EXPECT_EQ(l10n.localeName(), "en");
    EXPECT_EQ(l10n.texts().value("kitBack").toString(), "Back");
    EXPECT_EQ(l10n.plural("fmtHours", 0), "0 hours");
    // The tables throw for this key, but QML gets the key back as visible text.
    EXPECT_EQ(l10n.t("noSuchKey"), "noSuchKey");
}
