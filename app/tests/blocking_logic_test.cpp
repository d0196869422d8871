// The blocking editor's decisions that need no screen: what a typed address
// names, the duplicate check, the category offer, the rule lookups, the app
// rows' order and visibility, the limit pills, the schedule draft, compact
// counts and the save feedback of each kind of subject.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <array>

#include "core/blocklists/blocklist_errors.h"
#include "features/blocking/blocking_app_sheet.h"
#include "features/blocking/blocking_apps.h"
#include "features/blocking/blocking_schedule.h"
#include "features/blocking/blocking_sites.h"
#include "features/blocking/blocklist_screen.h"
#include "l10n/l10n.h"
#include "task_wait.h"
#include "ui/compact_number.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {
namespace {

// The action and priority are the same for each rule made here, so the tests' rules differ only in
// id, target and mode, and no result can hang on one rule outranking another.
Rule makeRule(const QString& id, RuleTarget target, std::optional<QString> modeId = std::nullopt) {
    Rule rule;
    rule.id = id;
    rule.action = RuleAction::block;
    rule.priority = 10;
    rule.target = std::move(target);
    rule.modeId = std::move(modeId);
    return rule;
}

// The label stays empty, so a row built from this target has only the identifier to show; a test
// that needs a label sets it afterwards.
AppTarget app(const char* identifier, RulePlatform platform = RulePlatform::windows) {
    return AppTarget{platform, QString::fromUtf8(identifier), std::nullopt};
}

TEST(BlockingHostInput, TypedAddressesGiveTheirBareHostOrNothing) {
    const struct {
        const char* typed;
        const char* host;  // null: not a valid address
    } cases[] = {
        {"HTTPS://WWW.Example.COM:8080/path?q=1#x", "example.com"},
        {"example.com", "example.com"},
        {"*.ads.example.com", "ads.example.com"},
        {"example.com.", "example.com"},
        {"  news.example.org/today  ", "news.example.org"},
        {"ftp://files.example.net", "files.example.net"},
        {"example.com#frag", "example.com"},
        {"localhost", nullptr},
        {"-bad.example.com", nullptr},
        {"bad-.example.com", nullptr},
        {"user@example.com", nullptr},
        {"a..example.com", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto host = hostFromInput(QString::fromUtf8(c.typed));
        // The two outcomes need separate branches: reading an empty optional is undefined, so the
        // ASSERT has to stop the test before `*host` is evaluated.
        if (c.host) {
            ASSERT_TRUE(host.has_value()) << c.typed;
            EXPECT_EQ(*host, QString::fromUtf8(c.host)) << c.typed;
        } else {
            EXPECT_FALSE(host.has_value()) << c.typed << " -> " << host.value_or(QString()).toStdString();
        }
    }
}

TEST(BlockingHostInput, ANameAlreadyCoveredIsADuplicateWithOrWithoutTheWildcard) {
    BlockedSummary summary;
    summary.domains = {makeRule("r1", DomainTarget{"*.example.com"}), makeRule("r2", DomainTarget{"exact.example.org"})};
    const KeyedRules rules = blockedDomainRules(summary);
    // The typed name is first reduced to example.com, and the stored "*.example.com" counts as the
    // same name once its wildcard is left out.
    EXPECT_TRUE(isAlreadyListed(rules, *hostFromInput("www.Example.com")));
    EXPECT_TRUE(isAlreadyListed(rules, *hostFromInput("exact.example.org")));
    // The check compares names and not reach: sub.example.com differs from example.com, so it can
    // still be added beside the wildcard rule. In the same way example.org isn't taken for
    // exact.example.org.
    EXPECT_FALSE(isAlreadyListed(rules, *hostFromInput("sub.example.com")));
    EXPECT_FALSE(isAlreadyListed(rules, *hostFromInput("example.org")));
}

TEST(BlockingLookups, LaterRulesWinTheirKeyAndPlatformsSplitOwnFromForeign) {
    BlockedSummary summary;
    summary.apps = {makeRule("a1", app("game.exe")), makeRule("a2", app("com.example.chat", RulePlatform::android)),
                    makeRule("a3", app("game.exe")), makeRule("a4", app("Game.exe"))};
    summary.domains = {makeRule("d1", DomainTarget{"*.b.example"}), makeRule("d2", DomainTarget{"b.example"})};

    // Of the four app rules, a2 is for Android and drops out, and a1 and a3 share the key
    // game.exe, so the later a3 replaces a1. With a4 under Game.exe that leaves two entries.
    const KeyedRules windows = blockedAppRules(summary, RulePlatform::windows);
    ASSERT_EQ(windows.size(), 2u);  // identifiers compared exactly: Game.exe is another app
    EXPECT_EQ(windows[0].first, QStringLiteral("game.exe"));
    EXPECT_EQ(windows[0].second.id, QStringLiteral("a3"));
    ASSERT_EQ(foreignAppRules(summary, RulePlatform::windows).size(), 1u);
    EXPECT_EQ(foreignAppRules(summary, RulePlatform::windows)[0].id, QStringLiteral("a2"));

    // A set written for an Android device reverses the split.
    EXPECT_EQ(blockedAppRules(summary, effectiveAuthoringPlatform(
                                           RuleSetTarget::authored("x", RulePlatform::android), RulePlatform::windows))
                  .size(),
              1u);
    // The personal set has no platform of its own and takes the one passed in, whereas the
    // authored set above keeps Android although this device runs Windows.
    EXPECT_EQ(effectiveAuthoringPlatform(RuleSetTarget::personal(), RulePlatform::windows), RulePlatform::windows);

    // A pattern with and without "*." are two entries.
    EXPECT_EQ(blockedDomainRules(summary).size(), 2u);
}

// The lookup gets only an identifier, so the platform filter has to be inside it: the Windows
// quota for game.exe exists in the document and still isn't found.
TEST(BlockingLookups, QuotasOnlyCountForAndroidApps) {
    RuleSetDocument document;
    Quota windows{"q1", app("game.exe"), 30, 0};
    Quota first{"q2", app("com.example.chat", RulePlatform::android), 45, 0};
    Quota second{"q3", app("com.example.chat", RulePlatform::android), 90, 0};
    document.quotas = {windows, first, second};
    EXPECT_FALSE(appQuotaOf(document, "game.exe"));
    ASSERT_TRUE(appQuotaOf(document, "com.example.chat"));
    // Two quotas name the same app and the first, q2, is returned. This is the reverse of the rule
    // lookups, where the later entry wins its key.
    EXPECT_EQ(appQuotaOf(document, "com.example.chat")->id, QStringLiteral("q2"));
}

TEST(BlockingCategories, TheOfferFollowsTheListsAndTheBlockedCategories) {
    // Only the name and the entry count are filled in, as the expected options are made from these
    // two alone.
    const auto artifact = [](const char* name, qint64 count) {
        BlocklistArtifact a;
        a.name = QString::fromUtf8(name);
        a.entryCount = count;
        return a;
    };
    // Another device's set: the catalog decides; an unblocked unknown category is not offered,
    // a blocked one comes after the known ones without a list.
    const CategoryOffer catalog = offerFromCatalog({artifact("zeta", 5), artifact("adult", 1200)});
    // "zeta" has a list but is neither known nor blocked, so it is left out. "news" has no list
    // and comes in because it is blocked, ahead of "custom", though the blocked categories were
    // given in the other order.
    auto options = categoryOptions(catalog, {"custom", "news"});
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0], (CategoryOption{"adult", 1200, true}));
    EXPECT_EQ(options[1], (CategoryOption{"news", std::nullopt, false}));
    EXPECT_EQ(options[2], (CategoryOption{"custom", std::nullopt, false}));

    // This device: an installed list is offered before the catalog arrives, and its count
    // wins over the catalog's once it does.
    LocalBlocklist social;
    social.category = QStringLiteral("social");
    social.entryCount = 300;
    // The catalog is empty here, so the option and its count of 300 can come only from the
    // installed list.
    EXPECT_EQ(categoryOptions(offerOfThisDevice({}, {social}), {}),
              (std::vector<CategoryOption>{{"social", 300, true}}));
    options = categoryOptions(offerOfThisDevice({artifact("social", 999), artifact("games", 10)}, {social}), {});
    ASSERT_EQ(options.size(), 2u);
    // The installed 300 stands against the catalog's 999. The last field is true for social, which
    // is installed, and false for games, which is only in the catalog; for another device's set a
    // catalog entry was enough to make it true.
    EXPECT_EQ(options[0], (CategoryOption{"social", 300, true}));
    EXPECT_EQ(options[1], (CategoryOption{"games", 10, false}));
}

TEST(BlockingApps, RowsSortByUseThenLabelAndHideOnlyUnusedUncitedSystemApps) {
    // Only c.exe has use (60 seconds), so it comes first; the other two tie and go by label.
    // "alpha" precedes "Beta" only if case is ignored, since capitals sort before small letters in
    // plain character order.
    const BlockingApps rows = blockingAppsOf({{"b.exe", "Beta"}, {"a.exe", "alpha"}, {"c.exe", "Chat"}},
                                             QMap<QString, qint64>{{"c.exe", 60}});
    ASSERT_EQ(rows.apps.size(), 3u);
    EXPECT_TRUE(rows.hasUsage);
    EXPECT_EQ(rows.apps[0].identifier, QStringLiteral("c.exe"));
    EXPECT_EQ(rows.apps[1].label, QStringLiteral("alpha"));
    EXPECT_EQ(rows.apps[1].secondsToday, 0);  // a known map without the app: 0, not unknown
    // Without a usage map the time stays empty, which keeps "not known" apart from "not used
    // today".
    EXPECT_FALSE(blockingAppsOf({{"a.exe", "A"}}, std::nullopt).apps[0].secondsToday.has_value());

    RuleSetDocument document;
    // Both rules cite a system app, but on different platforms: the Android one keeps sys.cited
    // visible, while the Windows one doesn't save sys.win from being hidden.
    document.rules = {makeRule("r1", app("sys.cited", RulePlatform::android)), makeRule("r2", app("sys.win"))};
    const std::vector<BlockingApp> apps = {
        {"sys.used", "Used", 1, std::nullopt, true},
        {"sys.cited", "Cited", 0, std::nullopt, true},
        {"sys.win", "Win", 0, std::nullopt, true},
        {"user.app", "User", std::nullopt, std::nullopt, false},
    };
    // Four apps go in and three come out. sys.used stays for its one second of use, sys.cited for
    // its rule, and user.app because it isn't a system app, even with its use unknown; the given
    // order is kept.
    const auto shown = visibleBlockingApps(apps, document);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].identifier, QStringLiteral("sys.used"));
    EXPECT_EQ(shown[1].identifier, QStringLiteral("sys.cited"));
    EXPECT_EQ(shown[2].identifier, QStringLiteral("user.app"));
}

TEST(BlockingApps, SearchTrimsAndMatchesLabelOrIdentifier) {
    const auto apps = sortedInstalledApps({{"game.exe", "Solitaire"}, {"notes.exe", "notes"}, {"chat.exe", "Chat"}});
    EXPECT_EQ(apps[0].label, QStringLiteral("Chat"));
    // Spaces alone are trimmed to an empty search, which matches all three apps instead of none.
    EXPECT_EQ(filterInstalledApps(apps, "   ").size(), 3u);
    // After trimming, "GAME" matches the identifier game.exe whatever the case. The label,
    // Solitaire, doesn't contain it, so the hit proves that identifiers are searched too.
    ASSERT_EQ(filterInstalledApps(apps, " GAME ").size(), 1u);
    EXPECT_EQ(filterInstalledApps(apps, "GAME")[0].label, QStringLiteral("Solitaire"));
}

TEST(BlockingApps, OwnRowsSortByLabelIgnoringCase) {
    BlockedSummary summary;
    AppTarget beta = app("b.exe");
    beta.label = QStringLiteral("beta");
    summary.apps = {makeRule("1", app("Zed.exe")), makeRule("2", beta), makeRule("3", app("Alpha.exe"))};
    // A row's title is the label if there is one and otherwise the identifier, so "beta" is sorted
    // among file names. With case respected it would come last, after Zed.exe.
    const auto rows = ownPlatformRows(blockedAppRules(summary, RulePlatform::windows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, QStringLiteral("Alpha.exe"));
    EXPECT_EQ(rows[1].title, QStringLiteral("beta"));
    EXPECT_EQ(rows[2].title, QStringLiteral("Zed.exe"));
}

TEST(BlockingAppSheet, TheLimitPillsAddAStoredLimitOutsideTheChoices) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    // 90 is already one of the choices, so the count stays at 8 as it does with no limit stored.
    // 200 isn't, so it is added as a ninth and last pill; without it a stored limit would have no
    // pill to show as chosen.
    EXPECT_EQ(limitOptions(std::nullopt).size(), 8u);
    EXPECT_EQ(limitOptions(90).size(), 8u);
    const auto options = limitOptions(200);
    ASSERT_EQ(options.size(), 9u);
    EXPECT_EQ(options.back(), 200);
    // Limits are in minutes and the formatter takes seconds, hence the factor of 60: 200 minutes
    // are 12000 seconds, which is 3 hours and 20 minutes.
    EXPECT_EQ(ui::formatScreenTime(en, 200 * 60), QStringLiteral("3h 20m"));
    EXPECT_EQ(ui::formatScreenTime(pt, 200 * 60), QStringLiteral("3h 20min"));
    EXPECT_EQ(ui::formatScreenTime(en, 90 * 60), QStringLiteral("1h 30m"));
}

TEST(BlockingSchedule, TheDraftKeepsItsZoneAndHidesItsChoicesWhileAllTheTime) {
    // With no stored schedule the draft takes the zone passed in and means "all the time": it is
    // valid as it stands and converts to no schedule at all.
    const ScheduleDraft fresh = ScheduleDraft::of(std::nullopt, "America/Sao_Paulo");
    EXPECT_FALSE(fresh.scheduled);
    EXPECT_EQ(fresh.tz, QStringLiteral("America/Sao_Paulo"));
    EXPECT_TRUE(fresh.isValid());
    EXPECT_FALSE(fresh.toSchedule());

    // Turning the schedule on makes the empty days and windows count, so the same draft is now
    // invalid until both are filled.
    const ScheduleDraft chosen = fresh.copyWith(true);
    EXPECT_FALSE(chosen.daysValid());
    EXPECT_FALSE(chosen.windowsValid());
    // An empty first argument leaves the on/off switch as it was; only the days and windows are
    // replaced. Both windows end on a smaller number than they start on, and that is accepted.
    const ScheduleDraft filled =
        chosen.copyWith(std::nullopt, std::set<Weekday>{Weekday::fri, Weekday::mon},
                        std::vector<ScheduleWindow>{{1320, 360}, {1320, 360}});
    ASSERT_TRUE(filled.isValid());
    const auto schedule = filled.toSchedule();
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->tz, QStringLiteral("America/Sao_Paulo"));
    // Friday was named first, but the days go into a set and come out in the order of the week, so
    // a saved schedule doesn't depend on the order of the taps.
    EXPECT_EQ(schedule->days, (std::vector<Weekday>{Weekday::mon, Weekday::fri}));
    EXPECT_EQ(schedule->windows.size(), 2u);  // repeats are allowed

    // "All the time" keeps the choices for a way back, and is valid whatever they are.
    const ScheduleDraft back = filled.copyWith(false).copyWith(std::nullopt, std::set<Weekday>{});
    // The days were emptied after the switch was turned off, and the draft is still valid because
    // the choices aren't checked in that state.
    EXPECT_TRUE(back.isValid());
    // Switched on again, the draft has its two windows back, so turning the schedule off for a
    // moment loses none of them.
    EXPECT_EQ(back.copyWith(true).windows.size(), 2u);

    Schedule elsewhere;
    elsewhere.tz = QStringLiteral("Europe/Lisbon");
    elsewhere.days = {Weekday::sun};
    elsewhere.windows = {{540, 540}};
    // A stored schedule keeps its own zone over the one passed in; otherwise opening it on a
    // device elsewhere would move its hours.
    EXPECT_EQ(ScheduleDraft::of(elsewhere, "America/Sao_Paulo").tz, QStringLiteral("Europe/Lisbon"));
}

TEST(BlockingSchedule, AChosenDayOrAddedWindowChangesOnlyItsOwnRow) {
    // The locale belongs to one shared instance and outlives a test, so a test that compares texts
    // has to set it first.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    ScheduleEditorViewModel form;
    form.setDraft(ScheduleDraft::of(std::nullopt, "America/Sao_Paulo").copyWith(true));
    ValueRowsModel* days = form.days();
    ValueRowsModel* windows = form.windows();
    ASSERT_EQ(days->keys(), (QStringList{"mon", "tue", "wed", "thu", "fri", "sat", "sun"}));
    EXPECT_EQ(days->value(0, "label").toString(), QStringLiteral("Mon"));
    EXPECT_EQ(windows->count(), 0);

    // The spies are attached after the draft is set, so they record only what the toggle causes
    // and not the first filling of the rows.
    QSignalSpy changedRows(days, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(days, &QAbstractItemModel::modelReset);
    QSignalSpy removed(days, &QAbstractItemModel::rowsRemoved);
    form.toggleDay(2);
    ASSERT_EQ(changedRows.size(), 1);
    // The signal carries the first and the last changed index. Both are row 2, Wednesday, so the
    // other six days aren't announced as changed.
    EXPECT_EQ(changedRows[0][0].toModelIndex().row(), 2);
    EXPECT_EQ(changedRows[0][1].toModelIndex().row(), 2);
    EXPECT_TRUE(days->value(2, "selected").toBool());
    // A reset or a removal would make a view build its delegates again, and they would lose focus
    // and any running animation.
    EXPECT_TRUE(reset.isEmpty() && removed.isEmpty());

    QSignalSpy inserted(windows, &QAbstractItemModel::rowsInserted);
    form.addWindow();
    form.addWindow();
    // One insertion signal for each call shows that the second window was added beside the first,
    // without the list being built again.
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(windows->count(), 2);
    // An added window starts with a default range. Its end, 06:00, is earlier than its start,
    // 22:00, so the text names the next day and `crosses` is true.
    EXPECT_EQ(windows->value(1, "range").toString(), QStringLiteral("22:00 to 06:00 — crosses into the next day"));
    EXPECT_TRUE(windows->value(1, "crosses").toBool());
}

// Below ten units one decimal is kept (1234 gives 1.2K), above that none (12345 gives 12K), and a
// zero decimal is dropped. The rounding can reach the next unit: 999999 becomes 1M and not 1000K.
// Portuguese takes a decimal comma and a space before its unit word.
TEST(BlockingKit, CompactCountsInBothLanguages) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    const struct {
        long long value;
        const char* en;
        const char* pt;
    } cases[] = {
        {999, "999", "999"},         {1000, "1K", "1 mil"},         {1234, "1.2K", "1,2 mil"},
        {12345, "12K", "12 mil"},    {123456, "123K", "123 mil"},   {999999, "1M", "1 mi"},
        {1500000, "1.5M", "1,5 mi"}, {2000000000, "2B", "2 bi"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::formatCompactNumber(en, c.value), QString::fromUtf8(c.en)) << c.value;
        EXPECT_EQ(ui::formatCompactNumber(pt, c.value), QString::fromUtf8(c.pt)) << c.value;
    }
}

TEST(BlockingCatalogFailure, EachReasonIsToldInTheInterfacesLanguage) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    const QUrl bucket(QStringLiteral("https://bucket.example/catalog/manifest.json"));
    // The errors have different types, so the table holds them as exception pointers. The address
    // is passed separately: with bucket.example known the text names the host, and with an empty
    // address it falls back on "the catalog server".
    const struct {
        std::exception_ptr error;
        QUrl address;
        const char* en;   // between the notice's two fixed parts
    } cases[] = {
        {std::make_exception_ptr(BlocklistNetworkError("Host not found", QString(), true, bucket)), bucket,
         "this device couldn't resolve the address bucket.example (DNS)"},
        {std::make_exception_ptr(BlocklistNetworkError("reset", QString(), false, QUrl())), QUrl(),
         "the catalog server didn't answer (reset)"},
        {std::make_exception_ptr(BlocklistNetworkError("x", "Connection refused", false, bucket)), bucket,
         "bucket.example didn't answer (Connection refused)"},
        {std::make_exception_ptr(BlocklistHttpError("HTTP 404 ao baixar", 404, bucket)), bucket,
         "the server answered HTTP 404"},
        {std::make_exception_ptr(
             BlocklistHttpError("redirecionamento recusado para http://elsewhere.example/ (endereço inseguro)", 0, bucket)),
         bucket, "the server sent the download to an address this app doesn't follow"},
        {std::make_exception_ptr(BlocklistFormatError("manifesto não é um objeto JSON")), bucket,
         "the catalog came in an unexpected format"},
        {std::make_exception_ptr(BlocklistTimeoutError("sem resposta")), bucket, "the server took too long to answer"},
        {std::make_exception_ptr(BlocklistTypeError("o valor de \"version\" no catálogo não é texto")), bucket,
         "unexpected failure (TypeError: o valor de \"version\" no catálogo não é texto)"},
    };
    for (const auto& c : cases) {
        // The exception is first reduced to a reason with its details and only then put into
        // words, so one failure can be told in either language. The messages carried by several of
        // the errors are in Portuguese and can't simply be shown in English.
        const CatalogFailure failure = BlocklistService::catalogFailureOf(c.error, c.address);
        EXPECT_EQ(catalogFailureText(en, failure),
                  QStringLiteral("Couldn't fetch the category catalog right now: ") + QString::fromUtf8(c.en) +
                      QStringLiteral(". Lists already downloaded keep working."))
            << c.en;
        // In Portuguese the screen says what the service writes to its log.
        EXPECT_EQ(catalogFailureText(pt, failure), BlocklistService::catalogFailureNotice(c.error, c.address)) << c.en;
    }
    // No exception stands behind this case, so the failure is built by hand. Its text stands
    // alone, without the opening and closing parts shared by the others.
    const CatalogFailure none{CatalogFailure::Reason::notConfigured, {}, 0, {}};
    EXPECT_EQ(catalogFailureText(en, none),
              QStringLiteral("This version of the app has no ready-made category catalog configured. You can still "
                             "block apps and addresses one by one."));
    EXPECT_EQ(catalogFailureText(pt, none),
              QStringLiteral("O catálogo de categorias prontas não foi configurado nesta versão do aplicativo. Você "
                             "ainda pode bloquear aplicativos e endereços um a um."));
}

// The English text is built from the error's own fields: a refusal gives the new value and then
// the installed one, so "400", "1000" reads "from 1000 to 400". A service error is told by its
// code in English and by its message in Portuguese, and an unexpected exception only by its type.
TEST(BlockingCatalogFailure, EachCategoryFailureIsToldInTheInterfacesLanguage) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    const struct {
        std::exception_ptr error;
        const char* en;
        const char* pt;
    } cases[] = {
        {std::make_exception_ptr(BlocklistIntegrityException("adult", "aa", "bb")),
         "The \"adult\" list doesn't match its published signature and was discarded. The previous list still applies.",
         "A lista de \"adult\" não confere com a assinatura publicada e foi descartada. A lista anterior continua valendo."},
        {std::make_exception_ptr(BlocklistRefusal("O catálogo ofereceu \"adult\" na versão 2025.6, anterior à 2025.7 já "
                                                  "instalada. A lista instalada foi mantida.",
                                                  BlocklistRefusal::Kind::olderVersion, "2025.6", "2025.7")),
         "The catalog offered \"adult\" at version 2025.6, older than the installed 2025.7. The installed list was kept.",
         "O catálogo ofereceu \"adult\" na versão 2025.6, anterior à 2025.7 já instalada. A lista instalada foi mantida."},
        {std::make_exception_ptr(BlocklistRefusal("A lista de \"adult\" encolheu de 1000 para 400 entradas. A instalada foi "
                                                  "mantida — uma queda desse tamanho costuma ser fonte quebrada, não faxina.",
                                                  BlocklistRefusal::Kind::shrank, "400", "1000")),
         "The \"adult\" list shrank from 1000 to 400 entries. The installed one was kept — a drop that size usually "
         "means a broken source, not a clean-up.",
         "A lista de \"adult\" encolheu de 1000 para 400 entradas. A instalada foi mantida — uma queda desse tamanho "
         "costuma ser fonte quebrada, não faxina."},
        {std::make_exception_ptr(BlocklistNetworkError("x", "Connection refused", false, QUrl())),
         "No connection to download this category (Connection refused). The previous list still applies.",
         "Sem conexão para baixar esta categoria (Connection refused). A lista anterior continua valendo."},
        {std::make_exception_ptr(BlocklistTimeoutError("parou")),
         "The download stopped halfway and was dropped. The previous list still applies.",
         "O download parou no meio e foi abandonado. A lista anterior continua valendo."},
        {std::make_exception_ptr(BlocklistHttpError("HTTP 500 ao baixar", 500, QUrl())),
         "The server refused the download (HTTP 500).", "O servidor recusou o download: HTTP 500 ao baixar"},
        {std::make_exception_ptr(EnforcementException("service_unavailable", "O serviço de proteção do Murvello não está em execução.")),
         "The protection service isn't running, so the list wasn't handed over. It will be handed over again.",
         "O serviço de proteção do Murvello não está em execução."},
        {std::make_exception_ptr(EnforcementException("checksum_mismatch", "a lista não confere")),
         "The protection service refused the list as damaged. It will be handed over again.", "a lista não confere"},
        {std::make_exception_ptr(std::out_of_range("y")), "Unexpected failure while updating (out_of_range).",
         "Falha inesperada ao atualizar (out_of_range)."},
    };
    for (const auto& c : cases) {
        // The category is passed beside the error because a refusal, for one, names it only inside
        // its Portuguese sentence, and the English text needs it too.
        const CategoryFailure failure = BlocklistService::categoryFailureOf(c.error, QStringLiteral("adult"));
        EXPECT_EQ(categoryFailureText(en, failure), QString::fromUtf8(c.en));
        EXPECT_EQ(categoryFailureText(pt, failure), QString::fromUtf8(c.pt));
        // In Portuguese the screen says what the service writes to its log.
        EXPECT_EQ(categoryFailureText(pt, failure), BlocklistService::describe(c.error)) << c.en;
    }
}

TEST(BlockingTab, OpensOnAppsAndShowsOnlyTheChosenPane) {
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    BlocklistScreenViewModel tab;
    EXPECT_EQ(tab.title(), QStringLiteral("Bloqueio"));
    QStringList labels;
    for (const QVariant& option : tab.tabs()) labels << option.toMap().value(QStringLiteral("label")).toString();
    EXPECT_EQ(labels, (QStringList{"Aplicativos", "Sites", "Modos"}));
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    // The same object answers in English after the switch, so its texts must not be fixed when it
    // is built.
    EXPECT_EQ(tab.title(), QStringLiteral("Blocking"));

    // The three flags are read together, so each comparison also proves that the other two panes
    // are hidden.
    const auto shown = [&] { return std::array<bool, 3>{tab.appsShown(), tab.sitesShown(), tab.modesShown()}; };
    EXPECT_EQ(tab.selectedTab(), 0);
    EXPECT_EQ(shown(), (std::array<bool, 3>{true, false, false}));
    QSignalSpy moved(&tab, &BlocklistScreenViewModel::selectedTabChanged);
    tab.select(2);
    EXPECT_EQ(shown(), (std::array<bool, 3>{false, false, true}));
    // The valid tabs are 0 to 2, and an index on either side is ignored without moving the
    // selection.
    for (int outside : {-1, 3}) tab.select(outside);
    tab.select(2);
    EXPECT_EQ(tab.selectedTab(), 2);
    // Four calls to select gave one signal: the two outside indexes and the repeated 2 changed
    // nothing.
    EXPECT_EQ(moved.size(), 1);
    // Without the app's services there is no subject to edit.
    EXPECT_EQ(tab.subject(), nullptr);
}

TEST(BlockingSubjects, ThePersonalSubjectNamesItsModeEditorWithAnEncodedId) {
    const auto subject = PersonalBlockingSubject::instance();
    EXPECT_TRUE(subject->isPersonal());
    // Without an id the location is the bare path, with no empty "modo" parameter left on it.
    EXPECT_EQ(subject->modeEditorLocation(), QStringLiteral("/blocklist/mode"));
    EXPECT_EQ(subject->modeEditorLocation(QStringLiteral("m1")), QStringLiteral("/blocklist/mode?modo=m1"));
    // Left as typed, "&" would start another parameter and "#" a fragment, and the id would be cut
    // at "a b". Encoded, it stays one value.
    EXPECT_EQ(subject->modeEditorLocation(QStringLiteral("a b&c=d#e")),
              QStringLiteral("/blocklist/mode?modo=a%20b%26c%3Dd%23e"));
}

// Another device's set: no confirmation on success.
class OtherDeviceSubject : public BlockingSubject {
public:
    RuleSetTarget target() const override { return RuleSetTarget::authored("other", RulePlatform::windows); }
    Kind kind() const override { return Kind::otherDevice; }
    QString modesKicker(const l10n::AppLocalizations&) const override { return {}; }
    QString modesNote(const l10n::AppLocalizations&) const override { return {}; }
    QString usageNote() const override { return {}; }
    QString typedAppsNote(const l10n::AppLocalizations&) const override { return {}; }
    QString modeEditorLocation(const std::optional<QString>&) const override { return {}; }
    // With no confirmation to give, a successful save has nothing to show; this is what the save
    // test below relies on for the other device.
    std::optional<QString> saveConfirmation(const l10n::AppLocalizations&) const override { return std::nullopt; }
    std::optional<QString> sitesNote(const l10n::AppLocalizations&) const override { return std::nullopt; }
};

// These are passed as functions and not as running tasks, so the save itself starts the work and
// can catch what it throws.
QCoro::Task<void> succeed() { co_return; }
QCoro::Task<void> fail() {
    // The co_return after it is never reached, but it makes the function a coroutine: the
    // exception is then kept in the task and comes out when awaited, not at the call.
    throw std::runtime_error("recusado");
    co_return;
}

TEST(BlockingSave, EachSubjectConfirmsInItsOwnWayAndAFailureIsShownNotThrown) {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    SnackMessenger messenger;
    // Counts how often a message is taken down. The count is 2 after two messages, so the signal
    // comes with the first one too, when nothing was showing before.
    QSignalSpy hidden(&messenger, &SnackMessenger::hidden);
    const auto personal = PersonalBlockingSubject::instance();
    const auto other = std::make_shared<const OtherDeviceSubject>();

    EXPECT_TRUE(testing::await(saveForSubject(&messenger, personal, succeed)));
    EXPECT_EQ(messenger.text(), QStringLiteral("Saved on this device."));
    EXPECT_EQ(messenger.serial(), 1);
    // A second success replaces the first at once.
    EXPECT_TRUE(testing::await(saveForSubject(&messenger, personal, succeed)));
    EXPECT_EQ(messenger.serial(), 2);
    EXPECT_EQ(hidden.count(), 2);

    // Another device's set: nothing shown, the message already showing stays.
    EXPECT_TRUE(testing::await(saveForSubject(&messenger, other, succeed)));
    EXPECT_EQ(messenger.serial(), 2);
    EXPECT_EQ(hidden.count(), 2);

    // A failure is shown even for a subject that is silent on success. It comes back as false, and
    // the exception's own text, "recusado", doesn't reach the message.
    EXPECT_FALSE(testing::await(saveForSubject(&messenger, other, fail)));
    EXPECT_EQ(messenger.text(), QStringLiteral("Couldn't save right now. Try again."));
    EXPECT_FALSE(testing::await(saveForSubject(&messenger, personal, fail)));
    // Two confirmations and two failures make 4; the other device's silent success added nothing.
    EXPECT_EQ(messenger.serial(), 4);

    // The screen that asked may be gone: the outcome still comes back.
    EXPECT_FALSE(testing::await(saveForSubject(nullptr, personal, fail)));
}

}  // namespace
}  // namespace murvello
