/*
 * Checks the plain-data functions and row models behind a set of UI cards: tone colours, usage
 * chart geometry, avatar letters and colours, invite countdown texts, capability and limitation
 * rows, and permission tiles. Most tests walk a table of inputs and expected results, and stream
 * the input into the failure message so a broken row can be found. Text functions receive their
 * language as an argument, so those tests don't depend on order. The row model test is different:
 * it switches the process-wide locale, listens to model signals, and has to put the locale back to
 * English when it ends.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

#include "design/colors.h"
#include "design/icons.h"
#include "ui/app_avatar.h"
#include "features/presentation/domain_formatters.h"
#include "features/presentation/enforcement_presentation.h"
#include "features/presentation/protection_cards.h"
#include "ui/invite_validity.h"
#include "ui/status_tone.h"
#include "ui/usage_chart.h"
#include "l10n/l10n.h"

using namespace murvello;
using namespace murvello::ui;
using namespace murvello::presentation;
using murvello::design::MurvelloColors;

namespace {

const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsPt kPt;

// Gives a chart a chosen number of equal bars, for tests where only the count matters.
std::vector<long long> filled(std::size_t count, long long value) { return std::vector<long long>(count, value); }

}  // namespace

TEST(KitStatusTone, EachToneHasItsColourPair) {
    // Both themes go through the same table, so a tone wired to the wrong colour in just one of
    // them is still caught.
    for (const MurvelloColors* c : {&MurvelloColors::light(), &MurvelloColors::dark()}) {
        const struct {
            StatusTone tone;
            QColor background;
            QColor foreground;
        } cases[] = {
            {StatusTone::neutral, c->surfaceAlt, c->textBody},
            {StatusTone::positive, c->positiveSoft, c->positive},
            {StatusTone::caution, design::withAlpha(c->caution, 0.14), c->caution},
            {StatusTone::critical, c->criticalSoft, c->critical},
            {StatusTone::brand, c->brandSoft, c->onBrandSoft},
        };
        for (const auto& row : cases) {
            const StatusTonePalette palette = statusTonePalette(*c, row.tone);
            EXPECT_EQ(palette.background, row.background) << static_cast<int>(row.tone);
            EXPECT_EQ(palette.foreground, row.foreground) << static_cast<int>(row.tone);
        }
    }
    // QColor keeps alpha as an integer channel, so 0.14 comes back slightly rounded and needs a
    // tolerance.
    EXPECT_NEAR(statusTonePalette(MurvelloColors::light(), StatusTone::caution).background.alphaF(), 0.14, 1e-3);
    EXPECT_EQ(statusToneFromName("critical"), StatusTone::critical);
    // Names are matched case-sensitively, and an unknown one yields nullopt instead of a default
    // tone.
    EXPECT_EQ(statusToneFromName("Critical"), std::nullopt);
}

TEST(KitUsageChart, GapDependsOnTheNumberOfBars) {
    // 14 and 15 sit on either side of the switch from the wide gap to the narrow one. Zero bars
    // still report the wide gap.
    const std::pair<std::size_t, double> cases[] = {{0, 4}, {1, 4}, {14, 4}, {15, 2}, {24, 2}};
    for (const auto& [count, gap] : cases) {
        const UsageChartLayout layout = layoutUsageChart(filled(count, 1), 1, 400, 110, {});
        EXPECT_EQ(layout.gap, gap) << count;
        EXPECT_EQ(layout.bars.size(), count);
    }
}

TEST(KitUsageChart, BarsShareTheWidthAndScaleToMax) {
    // 7 bars in 400: (400 - 6 * 4) / 7 each.
    const UsageChartLayout layout = layoutUsageChart({0, 30, 60, 90, -5, 60, 120}, 60, 400, 110, {});
    const double width = (400.0 - 24.0) / 7.0;
    // ASSERT instead of EXPECT, because the loop below indexes seven bars and must not run on a
    // shorter list.
    ASSERT_EQ(layout.bars.size(), 7u);
    EXPECT_DOUBLE_EQ(layout.barWidth, width);
    // Height is value / max * 110, held between 0 and 110: 30 of 60 gives 55, 90 and 120 stop at
    // 110, and -5 gives 0.
    const double heights[] = {0, 55, 110, 110, 0, 110, 110};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_DOUBLE_EQ(layout.bars[i].x, static_cast<double>(i) * (width + 4)) << i;
        EXPECT_DOUBLE_EQ(layout.bars[i].width, width) << i;
        EXPECT_DOUBLE_EQ(layout.bars[i].height, heights[i]) << i;
    }
    // The last bar must end exactly at the right edge: seven widths plus six gaps of 4 make 400
    // again.
    EXPECT_DOUBLE_EQ(layout.bars[6].x + layout.bars[6].width, 400);
}

TEST(KitUsageChart, MaxOfZeroOrLessEmptiesEveryBar) {
    // A max of zero can't be divided by and a negative one would flip the scale, so even 3600 gets
    // height 0. The tick stays, since its place depends on the bar's index and not on its height.
    for (const long long max : {0LL, -10LL}) {
        const UsageChartLayout layout = layoutUsageChart({5, 3600, 0}, max, 300, 110, {{0, "00h"}});
        for (const UsageChartBar& bar : layout.bars) EXPECT_EQ(bar.height, 0) << max;
        ASSERT_EQ(layout.ticks.size(), 1u);
    }
}

TEST(KitUsageChart, TicksOnlyUnderExistingBars) {
    // 24 hourly bars in 478: gap 2, bar width (478 - 46) / 24 = 18.
    const UsageChartLayout layout = layoutUsageChart(
        filled(24, 10), 60, 478, 110, {{0, "00h"}, {6, "06h"}, {-1, "before"}, {24, "after"}, {23, "23h"}});
    EXPECT_DOUBLE_EQ(layout.barWidth, 18);
    // Ticks at -1 and 24 have no bar among indexes 0 to 23 and are dropped; the others keep their
    // order. A tick's x is its bar's left edge, index * (18 + 2), so 6 lands at 120 and 23 at 460.
    ASSERT_EQ(layout.ticks.size(), 3u);
    EXPECT_EQ(layout.ticks[0].label, "00h");
    EXPECT_DOUBLE_EQ(layout.ticks[0].x, 0);
    EXPECT_EQ(layout.ticks[1].label, "06h");
    EXPECT_DOUBLE_EQ(layout.ticks[1].x, 120);
    EXPECT_EQ(layout.ticks[2].label, "23h");
    EXPECT_DOUBLE_EQ(layout.ticks[2].x, 460);

    // With no bars there is no count to divide the width by, so barWidth is 0, and even a tick at
    // index 0 has nothing to stand under.
    const UsageChartLayout none = layoutUsageChart({}, 60, 300, 110, {{0, "x"}});
    EXPECT_EQ(none.barWidth, 0);
    EXPECT_TRUE(none.ticks.empty());
    // Narrower than the gaps: the bars vanish instead of overlapping backwards.
    EXPECT_EQ(layoutUsageChart(filled(24, 1), 1, 20, 110, {}).barWidth, 0);
}

TEST(KitAvatars, PaletteIndexIsFnv1aOfTheUtf8Bytes) {
    // These indexes are pinned: changing the hash would give known apps a different colour.
    const std::pair<const char*, int> cases[] = {
        {"explorer.exe", 4}, {"cmd.exe", 5}, {"ctfmon.exe", 0}, {"", 5}};
    for (const auto& [text, index] : cases) EXPECT_EQ(appAvatarPaletteIndex(text, 8), index) << text;
    // UTF-8 bytes, not UTF-16 units: "é" hashes as 0xC3 0xA9.
    quint32 h = 0x811C9DC5u;
    // Works the hash out by hand, xor first and then multiply, with quint32 wrapping on overflow.
    // The check takes it modulo 7 because modulo 8 would look only at the lowest three bits and
    // miss errors higher up.
    for (const quint8 byte : {quint8(0xC3), quint8(0xA9)}) h = (h ^ byte) * 16777619u;
    EXPECT_EQ(appAvatarPaletteIndex(QStringLiteral("é"), 7), static_cast<int>(h % 7));
    // A palette of size zero must give 0 instead of taking a remainder by zero.
    EXPECT_EQ(appAvatarPaletteIndex("cmd.exe", 0), 0);
}

TEST(KitAvatars, LetterOf) {
    // A single visible character made of several code points. The letter must be the whole
    // sequence, because cutting after the first code unit or code point would draw something else.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const struct {
        QString label;
        QString identifier;
        QString letter;
    } cases[] = {
        {"   ", "cmd.exe", "C"},
        {"", "", "?"},
        {"  ", " \t ", "?"},
        {"  visual studio", "devenv.exe", "V"},
        {"", "  ébano.exe", QStringLiteral("É")},
        {family + "Family", "x.exe", family},
        {QString::fromUtf8("e\xCC\x81tude"), "", QString::fromUtf8("E\xCC\x81")},
    };
    // The trimmed label is tried first, then the trimmed identifier, and "?" is used when both are
    // blank. The result is upper-cased, and a combining mark stays attached to its base letter.
    for (const auto& row : cases) EXPECT_EQ(letterOf(row.label, row.identifier), row.letter) << row.label.toStdString();
}

TEST(KitAvatars, InitialsOf) {
    const std::pair<QString, QString> cases[] = {
        {"", "?"},        {"   \t ", "?"},           {"a", "A"},           {"mARIA", "Ma"},
        {"ana souza", "As"}, {"  Ana   Beatriz Souza ", "Ab"}, {QStringLiteral("élio"), QStringLiteral("Él")},
    };
    // A single word gives its first two letters, several words give the first letters of the first
    // two: "Ana Beatriz Souza" becomes "Ab", not "As". The first letter is upper-cased and the
    // second lower-cased, whatever the input had.
    for (const auto& [name, initials] : cases) EXPECT_EQ(initialsOf(name), initials) << name.toStdString();
}

TEST(KitAvatars, LetterColourReadsOnEveryPaletteColour) {
    const MurvelloColors& light = MurvelloColors::light();
    // In the light theme the whole palette counts as dark, which is why the letters checked below
    // always take the light background colour.
    for (const QColor& colour : light.avatarPalette) {
        EXPECT_TRUE(countsAsDark(colour)) << colour.name().toStdString();
    }
    for (const char* id : {"explorer.exe", "cmd.exe", "ctfmon.exe", "a", "b", "c", "d", "e"}) {
        EXPECT_EQ(appAvatarColors(light, id).letter, light.background) << id;
    }
    const MurvelloColors& dark = MurvelloColors::dark();
    for (const QColor& colour : dark.avatarPalette) {
        // Only these two colours of the dark palette count as dark. Changing a palette colour or
        // the threshold in countsAsDark means revisiting this list.
        const bool expectedDark = colour.rgba() == 0xFFA78BFAu || colour.rgba() == 0xFF818CF8u;
        EXPECT_EQ(countsAsDark(colour), expectedDark) << colour.name().toStdString();
    }
    // explorer.exe -> index 4 (0xFFF472B6, light); find an identifier for a dark colour.
    EXPECT_EQ(appAvatarColors(dark, "explorer.exe").background.rgba(), 0xFFF472B6u);
    // On a light avatar colour the dark theme writes the letter in its own background colour; on a
    // dark one, as checked below, it uses textPrimary.
    EXPECT_EQ(appAvatarColors(dark, "explorer.exe").letter, dark.background);
    QString darkId;
    // Tries app0.exe, app1.exe and so on until one hashes to index 1, the slot holding 0xFFA78BFA.
    // An empty darkId means none was found yet. The 8 has to match the palette size
    // appAvatarColors uses, or the identifier would land on another colour.
    for (int i = 0; darkId.isEmpty(); ++i) {
        const QString id = QStringLiteral("app%1.exe").arg(i);
        if (appAvatarPaletteIndex(id, 8) == 1) darkId = id;
    }
    EXPECT_EQ(appAvatarColors(dark, darkId).background.rgba(), 0xFFA78BFAu);
    EXPECT_EQ(appAvatarColors(dark, darkId).letter, dark.textPrimary);
    EXPECT_NEAR(relativeLuminance(QColor(Qt::white)), 1.0, 1e-12);
    EXPECT_NEAR(relativeLuminance(QColor(Qt::black)), 0.0, 1e-12);
}

TEST(KitInviteValidity, TextFollowsTheRemainingTime) {
    // A fixed clock passed in as an argument keeps the countdown texts exact, whatever time the
    // test runs.
    const QDateTime now(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    const struct {
        std::optional<QDateTime> expiresAt;
        InviteValidity::Kind kind;
        const char* en;
        const char* pt;
    } cases[] = {
        {std::nullopt, InviteValidity::Kind::unknown, "VALID FOR 10 MINUTES", "VÁLIDO POR 10 MINUTOS"},
        {QDateTime(), InviteValidity::Kind::unknown, "VALID FOR 10 MINUTES", "VÁLIDO POR 10 MINUTOS"},
        {now.addSecs(90), InviteValidity::Kind::counting, "valid for 01:30", "vale 01:30"},
        {now.addMSecs(1), InviteValidity::Kind::counting, "valid for 00:00", "vale 00:00"},
        {now.addSecs(3661), InviteValidity::Kind::counting, "valid for 1:01:01", "vale 1:01:01"},
        {now, InviteValidity::Kind::expired, "expired", "venceu"},
        {now.addSecs(-30), InviteValidity::Kind::expired, "expired", "venceu"},
        // Same instant written in another zone.
        {now.addSecs(60).toOffsetFromUtc(-3 * 3600), InviteValidity::Kind::counting, "valid for 01:00", "vale 01:00"},
    };
    // The edges matter here: one millisecond left still counts down but shows 00:00, as part
    // seconds are cut off, while zero left is already expired. Hours appear only when needed, so
    // 3661 seconds read 1:01:01. A missing and an invalid date both fall back to the general
    // ten-minute text.
    for (const auto& row : cases) {
        const InviteValidity en = inviteValidity(kEn, row.expiresAt, now);
        EXPECT_EQ(en.kind, row.kind) << row.en;
        EXPECT_EQ(en.text, QString::fromUtf8(row.en));
        EXPECT_EQ(inviteValidity(kPt, row.expiresAt, now).text, QString::fromUtf8(row.pt));
    }
}

TEST(KitChecklist, CapabilityRowsInOrder) {
    // Default capabilities have their flags off, so the five rows are still listed, marked as
    // unavailable instead of being left out.
    Capabilities none;
    const auto rows = capabilityRows(kPt, none);
    ASSERT_EQ(rows.size(), 5u);
    const char* labelsPt[] = {"Bloqueia aplicativos", "Bloqueia sites", "Bloqueia por categoria",
                              "Dificulta a desinstalação", "Continua valendo após reiniciar"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].label, QString::fromUtf8(labelsPt[i]));
        EXPECT_FALSE(rows[i].available);
        EXPECT_EQ(rows[i].icon, 0xE07E);
        EXPECT_EQ(rows[i].status, QString::fromUtf8("Indisponível"));
    }
    Capabilities some;
    some.canBlockDomains = true;
    some.survivesReboot = true;
    // A limitation has no effect on these rows; only the flags decide what is available.
    some.limitations = {"x"};
    const auto en = capabilityRows(kEn, some);
    const char* labelsEn[] = {"Blocks apps", "Blocks websites", "Blocks by category", "Makes uninstalling harder",
                              "Keeps working after a restart"};
    const bool available[] = {false, true, false, false, true};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(en[i].label, labelsEn[i]);
        EXPECT_EQ(en[i].available, available[i]);
        EXPECT_EQ(en[i].icon, available[i] ? 0xE226 : 0xE07E);
        EXPECT_EQ(en[i].status, available[i] ? "Available" : "Unavailable");
    }
}

// The checklist's and the list's rows change in place: a flag turned on, a
// limitation reworded or the language switched redraws only the rows it
// touches, and the "none" line gives way to the first limitation in place.
TEST(KitChecklist, RowModelsChangeOnlyTheRowsTouched) {
    // Both models read their texts from the shared L10n instance, so the language is set before
    // they are built.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    CapabilityRowsModel capabilities;
    LimitationLinesModel limitations;
    // Runs act and returns the rows reported through dataChanged, in signal order. The spies must
    // exist before act runs. A row signalled twice would appear twice and fail the comparison, so
    // needless repaints are caught too.
    const auto changedRows = [](QAbstractItemModel& model, const std::function<void()>& act) {
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        act();
        // A reset or a removal would also bring the view up to date, but by rebuilding rows
        // instead of changing them in place.
        EXPECT_TRUE(reset.isEmpty() && removed.isEmpty());
        QList<int> rows;
        for (const auto& signal : changed) {
            // dataChanged carries the top-left and bottom-right index, both inclusive, so one
            // signal may cover several rows.
            for (int row = signal[0].toModelIndex().row(); row <= signal[1].toModelIndex().row(); ++row) rows << row;
        }
        return rows;
    };
    ASSERT_EQ(capabilities.count(), 5);
    EXPECT_EQ(changedRows(capabilities, [&] { capabilities.setCapabilities({{"canBlockCategories", true}}); }),
              QList<int>{2});
    EXPECT_TRUE(capabilities.value(2, "available").toBool());
    EXPECT_EQ(capabilities.value(2, "status").toString(), "Available");

    // An empty list still shows one row, the "none" line.
    ASSERT_EQ(limitations.count(), 1);
    QSignalSpy inserted(&limitations, &QAbstractItemModel::rowsInserted);
    // Going from the "none" line to two limitations rewrites row 0 and inserts "Two" below it: one
    // changed row and one insertion.
    EXPECT_EQ(changedRows(limitations, [&] { limitations.setLimitations({"One", "Two"}); }), QList<int>{0});
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(limitations.value(0, "text").toString(), "One");
    EXPECT_TRUE(limitations.value(0, "warning").toBool());
    EXPECT_EQ(changedRows(limitations, [&] { limitations.setLimitations({"One", "Two, reworded"}); }), QList<int>{1});

    // Labels and statuses are both translated, so a language switch touches all five rows. Row 2
    // stays available, now with its Portuguese status.
    EXPECT_EQ(changedRows(capabilities, [] { l10n::L10n::instance()->setLocale(QStringLiteral("pt")); }),
              (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(capabilities.value(2, "status").toString(), QString::fromUtf8("Disponível"));
    // The locale outlives this test, so it is put back for whatever runs next in the same process.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

TEST(KitChecklist, LimitationLines) {
    const auto none = limitationLines(kEn, {});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].icon, 0xE06C);
    EXPECT_FALSE(none[0].warning);
    EXPECT_EQ(none[0].text, "No known limitations on this device.");
    EXPECT_EQ(limitationLines(kPt, {})[0].text, QString::fromUtf8("Nenhuma limitação conhecida neste aparelho."));
    // Limitation texts arrive ready to show: they are not translated, and markup characters pass
    // through unchanged, neither stripped nor escaped.
    const auto two = limitationLines(kEn, {QString::fromUtf8("Não bloqueia a <b>rede</b>"), "Segunda"});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].text, QString::fromUtf8("Não bloqueia a <b>rede</b>"));
    EXPECT_EQ(two[1].text, "Segunda");
    for (const auto& line : two) {
        EXPECT_TRUE(line.warning);
        EXPECT_EQ(line.icon, 0xE0F9);
    }
}

TEST(KitPermissionTile, StateDecidesColourIconAndButton) {
    const struct {
        PermissionState state;
        PermissionStateColor color;
        char16_t icon;
        const char* en;
        const char* pt;
    } cases[] = {
        {PermissionState::granted, PermissionStateColor::positive, 0xE226, nullptr, nullptr},
        {PermissionState::denied, PermissionStateColor::textBody, 0xE076, "Grant", "Conceder"},
        {PermissionState::permanentlyDenied, PermissionStateColor::caution, 0xE154, "Open system settings",
         "Abrir as configurações do sistema"},
        {PermissionState::notApplicable, PermissionStateColor::textBody, 0xE07E, nullptr, nullptr},
    };
    for (const auto& row : cases) {
        const PermissionTileData en = permissionTile(kEn, EnforcementPermission::windowsService, row.state);
        EXPECT_EQ(en.icon, 0xE245);
        EXPECT_EQ(en.name, "Windows service");
        EXPECT_EQ(en.stateColor, row.color);
        EXPECT_EQ(en.stateIcon, row.icon);
        EXPECT_EQ(en.stateLabel, permissionStateLabel(kEn, row.state));
        const PermissionTileData pt = permissionTile(kPt, EnforcementPermission::windowsService, row.state);
        // A null text in the table means the state offers no button: nothing is left to ask for
        // once granted, or when the permission does not apply.
        if (row.en == nullptr) {
            EXPECT_FALSE(en.actionLabel.has_value());
            EXPECT_FALSE(pt.actionLabel.has_value());
        } else {
            // Comparing the optional itself makes a missing label fail the check, where
            // dereferencing it would be undefined.
            EXPECT_EQ(en.actionLabel, QString::fromUtf8(row.en));
            EXPECT_EQ(pt.actionLabel, QString::fromUtf8(row.pt));
        }
    }
    const std::pair<EnforcementPermission, char16_t> icons[] = {
        {EnforcementPermission::accessibility, 0xE297}, {EnforcementPermission::vpn, 0xE5CD},
        {EnforcementPermission::overlay, 0xE529},       {EnforcementPermission::deviceAdmin, 0xE647},
        {EnforcementPermission::notifications, 0xE224}, {EnforcementPermission::batteryOptimization, 0xE054},
        {EnforcementPermission::usageStats, 0xE068},    {EnforcementPermission::windowsService, 0xE245}};
    for (const auto& [permission, icon] : icons) {
        EXPECT_EQ(permissionTile(kEn, permission, PermissionState::granted).icon, icon);
        // Names must survive the round trip through toName, so a permission added to only one of
        // the two mappings shows up here once it is in the table.
        EXPECT_EQ(permissionFromName(toName(permission)), permission);
    }
    // Only the exact name is accepted, so the snake_case spelling is unknown and gives nullopt.
    EXPECT_EQ(permissionFromName("windows_service"), std::nullopt);
    EXPECT_EQ(permissionStateFromName("permanentlyDenied"), PermissionState::permanentlyDenied);
    EXPECT_EQ(permissionStateFromName("revoked"), std::nullopt);
}
