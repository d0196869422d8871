/*
 * Checks the design layer: colour sets, type scales, themes, icon code points, fonts and motion
 * durations. The colour tests read the shared light() and dark() sets, and a few tokens are pinned
 * there as raw ARGB numbers. The theme tests each build their own Design, switch its mode or
 * flags, and read values out of nested component maps. Their expected colours come from the same
 * sets, so they pin which token lands in which slot instead of the number behind it. The font test
 * loads the installed fonts and looks up glyphs in them.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QRawFont>

#include "design/colors.h"
#include "design/design.h"
#include "design/fonts.h"
#include "design/icons.h"
#include "design/motion.h"
#include "design/theme.h"
#include "design/type_scale.h"

using namespace murvello;
using namespace murvello::design;

namespace {

// Adds nothing to its base. It exists to be a ThemeExtension that is neither MurvelloColors nor
// KidColors, so that lerp can be handed a target of a foreign type.
class OtherExtension : public ThemeExtension {};

}  // namespace

// QColor::rgba() packs alpha first, as 0xAARRGGBB, so the scrim 0x730A0A0B has alpha 0x73, which
// is 115 of 255 or about 45 percent. The sizes of fields() catch a colour that is added to or
// dropped from that list; changing the list means changing the count here too.
TEST(KitColors, PalettesCarryTheTokenValues) {
    EXPECT_EQ(MurvelloColors::light().brand.rgba(), 0xFF3D7BFFu);
    EXPECT_EQ(MurvelloColors::dark().brand.rgba(), 0xFFB79CFFu);
    EXPECT_EQ(MurvelloColors::light().scrim.rgba(), 0x730A0A0Bu);
    EXPECT_EQ(MurvelloColors::dark().slideInk.rgba(), 0xFF1B1140u);
    EXPECT_EQ(MurvelloColors::light().fields().size(), 38u);
    EXPECT_EQ(MurvelloColors::light().avatarPalette.size(), 8);
    EXPECT_EQ(MurvelloColors::dark().taskHues.at(5).rgba(), 0xFFF472B6u);
    EXPECT_EQ(KidColors::light().fields().size(), 28u);
    EXPECT_EQ(KidColors::dark().surface.rgba(), 0xFF100C22u);
    EXPECT_EQ(KidColors::light().onGradientFaint.rgba(), 0x1AFFFFFFu);
}

// A set blends only with its own kind. Given a foreign extension or a null pointer, lerp returns
// the receiver unchanged, even at 0.5, where a real blend would differ from both ends.
TEST(KitColors, LerpTowardsAnotherKindKeepsTheSet) {
    const OtherExtension other;
    EXPECT_EQ(MurvelloColors::light().lerp(&other, 0.5), MurvelloColors::light());
    EXPECT_EQ(KidColors::dark().lerp(&other, 0.5), KidColors::dark());
    EXPECT_EQ(MurvelloColors::light().lerp(nullptr, 0.5), MurvelloColors::light());
}

TEST(KitColors, LerpOfColoursAndPalettes) {
    const MurvelloColors& a = MurvelloColors::light();
    const MurvelloColors& b = MurvelloColors::dark();
    // Both ends have to be exact, not just close, or a finished transition would not compare equal
    // to the set it was heading for.
    EXPECT_EQ(a.lerp(&b, 0), a);
    EXPECT_EQ(a.lerp(&b, 1), b);
    const MurvelloColors mid = a.lerp(&b, 0.5);
    EXPECT_EQ(mid.background, lerpColor(a.background, b.background, 0.5));
    // The exact value is 255 + (10 - 255) * 0.5 = 132.5, so truncating instead of rounding would
    // give 132.
    EXPECT_EQ(mid.background.red(), 133);  // 255 -> 10, halfway rounded
    QList<QColor> eight = a.avatarPalette;
    QList<QColor> six = a.taskHues;
    // These two lists are not blended entry by entry: the first comes back whole at 0.49 and the
    // second whole at 0.5, so no result mixes entries of both.
    EXPECT_EQ(MurvelloColors::lerpPalette(eight, six, 0.49), eight);
    EXPECT_EQ(MurvelloColors::lerpPalette(eight, six, 0.5), six);
    const KidColors kid = KidColors::light().lerp(&KidColors::dark(), 1);
    EXPECT_EQ(kid, KidColors::dark());
}

TEST(KitColors, GradientsAndAlpha) {
    const MurvelloColors& c = MurvelloColors::light();
    const LinearGradientFill wash = c.pulseWash();
    // ASSERT rather than EXPECT, because the lines below index stops and would read past the end
    // of a shorter vector.
    ASSERT_EQ(wash.stops.size(), 2u);
    EXPECT_EQ(wash.start, QPointF(0, 0));
    EXPECT_EQ(wash.end, QPointF(1, 1));
    // rgb() reports the colour as opaque, which keeps this comparison apart from the opacity check
    // that follows.
    EXPECT_EQ(wash.stops[0].color.rgb(), c.pulseStart.rgb());
    // One 8-bit alpha step is 1/255, about 0.0039, so the margin covers rounding to a byte: 0.07 *
    // 255 = 17.85 becomes 18, which reads back as 0.0706.
    EXPECT_NEAR(wash.stops[0].color.alphaF(), 0.07, 0.004);
    EXPECT_EQ(c.pulseGradientHorizontal().start, QPointF(0, 0.5));
    const LinearGradientFill hero = KidColors::light().heroGradient();
    ASSERT_EQ(hero.stops.size(), 3u);
    EXPECT_DOUBLE_EQ(hero.stops[1].position, 0.76);
    EXPECT_EQ(hero.stops[2].color, KidColors::light().cyan);
    EXPECT_EQ(KidColors::light().coinGradient().stops[1].color.rgba(), 0xFFFF8A3Du);
    // The new opacity replaces the old one instead of scaling it: 0.3 * 255 = 76.5 rounds to 77,
    // whereas multiplying the original alpha 0x1A (26) by 0.3 would give about 8.
    EXPECT_EQ(withAlpha(QColor::fromRgba(0x1A16A34A), 0.3).alpha(), 77);
}

TEST(KitColors, KidTintEqualityAndHash) {
    const KidColors& k = KidColors::light();
    EXPECT_EQ(k.tint("sun"), k.sun);
    // Names are matched with their case, so "Sun" misses. A miss, like the empty string, falls
    // back to primary.
    EXPECT_EQ(k.tint("Sun"), k.primary);
    EXPECT_EQ(k.tint(""), k.primary);
    EXPECT_EQ(k.tint("mint"), k.mint);
    EXPECT_EQ(k.tint("secondary"), k.secondary);
    EXPECT_EQ(k.tint("cyan"), k.cyan);
    KidColors copy = k;
    EXPECT_EQ(copy, k);
    // Equal sets must hash alike to work as hash keys. Nothing is asserted for unequal sets, since
    // two of them may share a hash.
    EXPECT_EQ(copy.hash(), k.hash());
    const std::vector<QColor> fields = k.fields();
    // Each round starts from a fresh copy and overwrites one member. The members array needs an
    // entry for each element of fields(), 28 at present, because it is indexed up to that size; a
    // longer fields() would run past its end. The order of the entries does not affect the
    // outcome, as each round writes the same marker colour.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        KidColors changed = k;
        // Walk the fields through a copy: change the i-th one only.
        std::vector<QColor> f = changed.fields();
        // The marker works as long as no light kid colour equals it: a field already holding (1,
        // 2, 3) would leave the copy equal and fail the check.
        f[i] = QColor(1, 2, 3);
        changed = KidColors::light().lerp(nullptr, 0);
        // rebuild with one field replaced
        QColor* members[] = {&changed.surface, &changed.surfaceAlt, &changed.border, &changed.hairline,
                             &changed.ink, &changed.inkSoft, &changed.inkMuted, &changed.inkFaint,
                             &changed.disabled, &changed.primary, &changed.onPrimary, &changed.secondary,
                             &changed.cyan, &changed.sun, &changed.mint, &changed.orange,
                             &changed.primarySoft, &changed.primaryLine, &changed.success,
                             &changed.successSoft, &changed.successLine, &changed.warning,
                             &changed.warningSoft, &changed.warningLine, &changed.glass,
                             &changed.onGradientSoft, &changed.onGradientFaint, &changed.onGradientMuted};
        *members[i] = f[i];
        // Proves that operator== looks at the changed member. A field forgotten in the comparison
        // fails here, and the printed index tells which one.
        EXPECT_FALSE(changed == k) << i;
    }
}

// The static form takes the flag as an argument, while Design holds it as state and applies it on
// each call, so the same 150 becomes 0 right after the setter runs.
TEST(KitMotion, ReduceMotionMakesDurationsZero) {
    EXPECT_EQ(MotionSpec::motion(150, true), 0);
    EXPECT_EQ(MotionSpec::motion(150, false), 150);
    Design design(nullptr);
    EXPECT_FALSE(design.reduceMotion());
    EXPECT_EQ(design.motion(150), 150);
    design.setReduceMotion(true);
    EXPECT_EQ(design.motion(150), 0);
}

TEST(KitThemes, ModeSelectsThemeAndKidThemeFollows) {
    Design design(nullptr);
    // Set explicitly so the expectations below do not hang on the desktop the tests run on.
    design.setSystemDark(false);
    EXPECT_EQ(design.theme()->name(), "light");
    EXPECT_EQ(design.kidTheme()->name(), "kidLight");
    // An explicit mode wins over the system flag, which is still light here. The kid theme has to
    // switch along with the adult one.
    design.setThemeMode(Design::ThemeMode::dark);
    EXPECT_EQ(design.theme()->name(), "dark");
    EXPECT_EQ(design.kidTheme()->name(), "kidDark");
    design.setThemeMode(Design::ThemeMode::system);
    // The flag changes after the mode is already system, so this also shows that a later system
    // change is followed without setting the mode again.
    design.setSystemDark(true);
    EXPECT_TRUE(design.dark());
    // The kid theme carries the adult set of its brightness and the kid set.
    EXPECT_EQ(design.kidDark()->colors(), MurvelloColors::dark());
    EXPECT_EQ(design.kidDark()->kidColors(), KidColors::dark());
    // An adult theme carries no kid set: readers get the kid light palette.
    EXPECT_EQ(design.darkTheme()->kidColors(), KidColors::light());
}

TEST(KitThemes, TypeScalesAndMono) {
    const TypeScale adult = TypeScale::adult(MurvelloColors::light());
    EXPECT_EQ(adult.displayLarge.family, "Space Grotesk");
    EXPECT_DOUBLE_EQ(adult.displayLarge.letterSpacing, -1.54);
    EXPECT_EQ(adult.bodySmall.color, MurvelloColors::light().textMuted);
    EXPECT_EQ(adult.titleSmall.family, "Manrope");
    // isSet tells a style the scale defines from one it leaves out. The adult scale has no
    // headlineLarge and the kid scale has, so code that serves both must look at the flag.
    EXPECT_FALSE(adult.headlineLarge.isSet);
    const TypeScale kid = TypeScale::kid(KidColors::light());
    EXPECT_TRUE(kid.headlineLarge.isSet);
    EXPECT_EQ(kid.headlineLarge.family, "Baloo 2");
    EXPECT_EQ(kid.headlineLarge.weight, 800);
    EXPECT_DOUBLE_EQ(kid.headlineLarge.size, 25);
    EXPECT_EQ(kid.bodyMedium.color, KidColors::light().inkSoft);
    // Only a colour is passed, so the size, weight, spacing and height checked below are the
    // defaults of monoStyle.
    const TextStyle mono = monoStyle(Qt::red);
    EXPECT_DOUBLE_EQ(mono.size, 12);
    EXPECT_EQ(mono.weight, 400);
    EXPECT_DOUBLE_EQ(mono.letterSpacing, 0);
    EXPECT_DOUBLE_EQ(mono.height, 1.3);
    const TextStyle kicker = monoKicker(MurvelloColors::light());
    EXPECT_DOUBLE_EQ(kicker.size, 11);
    // 1.54 is 0.14 times the size 11; the tolerance leaves room for floating-point rounding.
    EXPECT_NEAR(kicker.letterSpacing, 1.54, 1e-9);
    EXPECT_EQ(kicker.color, MurvelloColors::light().textFaint);
    Design design(nullptr);
    // A misspelt component or field name gives an empty map or an invalid variant, which reads as
    // a default value. The mistake then shows up as a failed comparison, not as a crash.
    const QVariantMap filled = design.light()->components().value("filledButton").toMap();
    EXPECT_EQ(filled.value("disabledBackground").value<QColor>(), MurvelloColors::light().surfaceSunken);
    EXPECT_EQ(filled.value("disabledForeground").value<QColor>(), MurvelloColors::light().textSubtle);
    // The kid theme carries both colour sets, and its dialog has to take the surface from
    // KidColors.
    const QVariantMap kidDialog = design.kidLight()->components().value("dialog").toMap();
    EXPECT_EQ(kidDialog.value("radius").toInt(), 24);
    EXPECT_EQ(kidDialog.value("background").value<QColor>(), KidColors::light().surface);
}

// The bars, sheets, toggles and tiles of each theme: the kid themes replace only
// the values their table names and keep the rest of the adult component.
TEST(KitThemes, BarSheetToggleAndTileValues) {
    Design design(nullptr);
    const MurvelloColors& l = MurvelloColors::light();
    const MurvelloColors& d = MurvelloColors::dark();
    const KidColors& kl = KidColors::light();
    const KidColors& kd = KidColors::dark();
    // Returns the raw variant, which the two lambdas below convert to a colour or a text style.
    // Going through one place keeps the lookup of component and field the same for all checks.
    auto value = [&](MurvelloTheme* theme, const char* component, const char* field) {
        return theme->components().value(QString::fromLatin1(component)).toMap().value(QString::fromLatin1(field));
    };
    auto colour = [&](MurvelloTheme* theme, const char* component, const char* field) {
        return value(theme, component, field).value<QColor>();
    };
    auto style = [&](MurvelloTheme* theme, const char* component, const char* field) {
        return value(theme, component, field).value<TextStyle>();
    };
    // Rows are filled by position, and ten neighbouring members share the type QColor. A swapped
    // pair therefore compiles and is noticed only through a failed expectation, so keep this order
    // and the rows in step.
    struct Case {
        MurvelloTheme* theme;
        QColor page, divider, sheet, handle, selectedLabel, label, thumbOff, outlineOff, chipSelected, tileIcon;
        int barIconSize, unselectedBarWeight;
    };
    // Adult themes use borderStrong for both the switch thumb and its outline, while kid themes
    // use inkFaint and border. The page is background for adults and surface for kids. The colours
    // are copied into the rows, but the themes are pointers taken from design, which must outlive
    // the array.
    const Case cases[] = {
        {design.light(), l.background, l.hairline, l.surface, l.borderStrong, l.textPrimary, l.textFaint,
         l.borderStrong, l.borderStrong, l.brandSoft, l.textSubtle, 24, 500},
        {design.darkTheme(), d.background, d.hairline, d.surface, d.borderStrong, d.textPrimary, d.textFaint,
         d.borderStrong, d.borderStrong, d.brandSoft, d.textSubtle, 24, 500},
        {design.kidLight(), kl.surface, kl.hairline, kl.surface, kl.border, kl.ink, kl.inkFaint, kl.inkFaint,
         kl.border, kl.primarySoft, kl.inkSoft, 22, 600},
        {design.kidDark(), kd.surface, kd.hairline, kd.surface, kd.border, kd.ink, kd.inkFaint, kd.inkFaint,
         kd.border, kd.primarySoft, kd.inkSoft, 22, 600},
    };
    for (const Case& c : cases) {
        // The expectations in the loop are shared by four themes, so the trace adds the theme name
        // to each failure message.
        SCOPED_TRACE(c.theme->name().toStdString());
        EXPECT_EQ(colour(c.theme, "appBar", "background"), c.page);
        EXPECT_EQ(colour(c.theme, "navigationBar", "background"), c.page);
        EXPECT_EQ(colour(c.theme, "navigationRail", "background"), c.page);
        EXPECT_EQ(value(c.theme, "navigationBar", "height").toInt(), 68);
        EXPECT_EQ(value(c.theme, "navigationBar", "iconSize").toInt(), c.barIconSize);
        // Only the alpha is compared, so the hidden colour may have any RGB. A missing entry would
        // still fail, since a default QColor has alpha 255.
        EXPECT_EQ(colour(c.theme, "navigationBar", "indicator").alpha(), 0);
        EXPECT_EQ(style(c.theme, "navigationBar", "selectedLabel").color, c.selectedLabel);
        EXPECT_EQ(style(c.theme, "navigationBar", "selectedLabel").weight, 700);
        EXPECT_EQ(style(c.theme, "navigationBar", "label").color, c.label);
        EXPECT_EQ(style(c.theme, "navigationBar", "label").weight, c.unselectedBarWeight);
        EXPECT_EQ(style(c.theme, "navigationRail", "selectedLabel").color, c.selectedLabel);
        // The rail keeps 24 in all four themes, unlike the navigation bar, where the kid themes go
        // down to 22.
        EXPECT_EQ(value(c.theme, "navigationRail", "iconSize").toInt(), 24);
        EXPECT_EQ(colour(c.theme, "divider", "color"), c.divider);
        EXPECT_EQ(value(c.theme, "divider", "thickness").toInt(), 1);
        EXPECT_EQ(colour(c.theme, "bottomSheet", "background"), c.sheet);
        EXPECT_EQ(colour(c.theme, "bottomSheet", "dragHandle"), c.handle);
        EXPECT_EQ(value(c.theme, "bottomSheet", "dragHandleWidth").toInt(), 40);
        EXPECT_EQ(value(c.theme, "bottomSheet", "dragHandleHeight").toInt(), 4);
        EXPECT_EQ(value(c.theme, "bottomSheet", "topRadius").toInt(), 28);
        EXPECT_EQ(colour(c.theme, "switch", "thumb"), c.thumbOff);
        EXPECT_EQ(colour(c.theme, "switch", "outline"), c.outlineOff);
        EXPECT_EQ(colour(c.theme, "switch", "selectedOutline").alpha(), 0);
        EXPECT_EQ(colour(c.theme, "chip", "selectedColor"), c.chipSelected);
        EXPECT_EQ(value(c.theme, "chip", "radius").toInt(), 999);
        EXPECT_EQ(value(c.theme, "chip", "paddingH").toInt(), 12);
        EXPECT_EQ(colour(c.theme, "listTile", "icon"), c.tileIcon);
        EXPECT_EQ(value(c.theme, "listTile", "radius").toInt(), 12);
        EXPECT_EQ(value(c.theme, "listTile", "minVerticalPadding").toInt(), 12);
    }
    // Adult label sizes and title styles; the kid ones come from the kid scale.
    EXPECT_DOUBLE_EQ(style(design.light(), "navigationBar", "label").size, 11);
    // Compared with the theme's own scale instead of literals, so a change to the scale passes as
    // long as the title still uses the same entry: headlineSmall for adults, titleLarge for kids.
    EXPECT_EQ(style(design.light(), "appBar", "title"), design.light()->text().headlineSmall);
    EXPECT_EQ(style(design.kidDark(), "appBar", "title"), design.kidDark()->text().titleLarge);
    EXPECT_EQ(style(design.light(), "chip", "label").weight, 600);
    EXPECT_EQ(style(design.light(), "chip", "label").color, l.textMuted);
    EXPECT_EQ(style(design.kidLight(), "chip", "label"), design.kidLight()->text().bodySmall);
    EXPECT_EQ(colour(design.light(), "switch", "selectedThumb"), l.onBrand);
    EXPECT_EQ(colour(design.kidLight(), "switch", "selectedTrack"), kl.primary);
}

TEST(KitIcons, ContentIconKeys) {
    // Two keys may share one glyph. Matching respects case, so "Calculator" is as unknown as the
    // empty string, and both get the fallback 0xE4B3.
    EXPECT_EQ(icons::contentIcon("globe-2"), icons::contentIcon("globe"));
    EXPECT_EQ(icons::contentIcon("globe"), 0xE0E8);
    EXPECT_EQ(icons::contentIcon(""), 0xE4B3);
    EXPECT_EQ(icons::contentIcon("Calculator"), 0xE4B3);
    EXPECT_EQ(icons::contentIcon("heart-handshake"), 0xE2D7);
}

TEST(KitFonts, EveryPinnedGlyphExistsInTheInstalledIconFont) {
    const FontLoadReport report = loadFonts();
    // Stops the test before any glyph lookup, because without the files the later failures would
    // only hide the real cause.
    ASSERT_TRUE(report.missing.isEmpty()) << report.missing.join(' ').toStdString()
                                          << " (run scripts/install-deps)";
    ASSERT_TRUE(report.failed.isEmpty()) << report.failed.join(' ').toStdString();
    for (const char* family : {icons::kFontFamily, kDisplayFamily, kKidDisplayFamily, kKidReadingFamily,
                               kMonoFamily}) {
        EXPECT_TRUE(report.families.contains(QString::fromLatin1(family))) << family;
    }
    // QRawFont asks one single font, without the merging QFont applies when a glyph is missing, so
    // a glyph borrowed from another font cannot pass.
    const QRawFont icon = QRawFont::fromFont(QFont(QString::fromLatin1(icons::kFontFamily)));
    ASSERT_TRUE(icon.isValid());
    // Qt may answer a request for an unavailable family with a substitute. The name check keeps
    // the glyph loop from testing the wrong font.
    ASSERT_EQ(icon.familyName(), "lucide");
    // QChar holds one UTF-16 unit, so this check suits code points up to 0xFFFF.
    for (const auto& [name, codePoint] : icons::all()) {
        EXPECT_TRUE(icon.supportsCharacter(QChar(codePoint))) << name;
    }
    // Portuguese accents exist in the text fonts.
    for (const char* family : {kDisplayFamily, kKidDisplayFamily, kKidReadingFamily, kMonoFamily}) {
        const QRawFont text = QRawFont::fromFont(QFont(QString::fromLatin1(family)));
        for (QChar c : QStringLiteral("ãçéíóúâêôõà")) EXPECT_TRUE(text.supportsCharacter(c)) << family;
    }
}

// The value is passed in directly, so the process environment stays untouched. Surrounding spaces
// and case are ignored, as " YES " shows, but "2" does not count: the flag accepts certain words,
// not any non-zero number.
TEST(KitMotion, TheEnvironmentFlagAsksForReducedMotion) {
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"1", true}, {"true", true}, {" YES ", true}, {"on", true},
        {"", false}, {"0", false}, {"false", false}, {"off", false}, {"no", false}, {"2", false},
    };
    for (const auto& [value, reduce] : cases) {
        EXPECT_EQ(design::reduceMotionRequested(value), reduce) << value.toStdString();
    }
}
