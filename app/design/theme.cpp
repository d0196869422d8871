/*
 * Builds a whole theme once, in the constructor, from a single Kind: the adult and kid colour
 * sets, the type scale, and a nested map of component values that the kit reads by string key. A
 * kid theme starts from the complete adult component map and overwrites chosen fields, so whatever
 * it doesn't name stays adult. Data runs one way, from kind to colours to type scale to
 * components, and each stage needs the one before it. After construction nothing here changes the
 * stored values; the remaining methods only derive colours and text styles from them.
 */
#include "design/theme.h"

namespace murvello::design {

namespace {

// The base table of every theme, keyed by component and then by field. The keys are plain strings
// that nothing checks at compile time, so a renamed key has to be changed in kidComponents and in
// whatever reads it as well. The same field name can hold different types: "text" is a TextStyle
// for the buttons and the tooltip but a plain colour for listTile, and "side" is a border colour,
// not a width.
QVariantMap adultComponents(const MurvelloColors& c, const TypeScale& t) {
    // TextStyle values go through QVariant::fromValue because QVariant has no constructor for a
    // custom type, while colours and numbers convert by themselves. Fields that draw nothing, such
    // as the navigation bar's indicator, hold a transparent QColor instead of being left out, so a
    // reader still gets a colour. Text tweaks chain on a scale entry: the navigation bar label
    // takes labelSmall at 12, sets it to 11, then changes colour and weight, and leaves the scale
    // itself untouched.
    return {
        {QStringLiteral("filledButton"),
         QVariantMap{{QStringLiteral("background"), c.ink},
                     {QStringLiteral("foreground"), c.onInk},
                     {QStringLiteral("disabledBackground"), c.surfaceSunken},
                     {QStringLiteral("disabledForeground"), c.textSubtle},
                     {QStringLiteral("minHeight"), 54},
                     {QStringLiteral("horizontalPadding"), 24},
                     {QStringLiteral("radius"), 14},
                     {QStringLiteral("text"), QVariant::fromValue(t.labelLarge)}}},
        {QStringLiteral("outlinedButton"),
         QVariantMap{{QStringLiteral("foreground"), c.textPrimary},
                     {QStringLiteral("side"), c.borderStrong},
                     {QStringLiteral("minHeight"), 48},
                     {QStringLiteral("horizontalPadding"), 24},
                     {QStringLiteral("radius"), 12},
                     {QStringLiteral("text"), QVariant::fromValue(t.labelMedium)}}},
        {QStringLiteral("textButton"),
         QVariantMap{{QStringLiteral("foreground"), c.brand},
                     {QStringLiteral("minHeight"), 48},
                     {QStringLiteral("horizontalPadding"), 12},
                     {QStringLiteral("text"), QVariant::fromValue(t.labelMedium)}}},
        {QStringLiteral("iconButton"),
         QVariantMap{{QStringLiteral("foreground"), c.textPrimary},
                     {QStringLiteral("minSize"), 48}}},
        {QStringLiteral("input"),
         QVariantMap{{QStringLiteral("fill"), c.surfaceAlt},
                     {QStringLiteral("label"), QVariant::fromValue(t.labelSmall.withColor(c.textMuted))},
                     {QStringLiteral("helper"), QVariant::fromValue(t.bodySmall.withColor(c.textMuted))},
                     {QStringLiteral("hint"), QVariant::fromValue(t.bodyMedium.withColor(c.textSubtle))},
                     {QStringLiteral("error"), QVariant::fromValue(t.bodySmall.withColor(c.critical))},
                     {QStringLiteral("border"), c.border},
                     {QStringLiteral("focusedBorder"), c.focus},
                     {QStringLiteral("errorBorder"), c.critical},
                     {QStringLiteral("radius"), 14},
                     {QStringLiteral("paddingH"), 16},
                     {QStringLiteral("paddingV"), 14},
                     {QStringLiteral("minHeight"), 48}}},
        {QStringLiteral("dialog"),
         QVariantMap{{QStringLiteral("background"), c.surface},
                     {QStringLiteral("radius"), 24},
                     {QStringLiteral("title"), QVariant::fromValue(t.headlineSmall)},
                     {QStringLiteral("content"), QVariant::fromValue(t.bodyMedium)}}},
        {QStringLiteral("snackBar"),
         QVariantMap{{QStringLiteral("background"), c.ink},
                     {QStringLiteral("content"), QVariant::fromValue(t.bodyMedium.withColor(c.onInk))},
                     {QStringLiteral("radius"), 12}}},
        {QStringLiteral("progress"),
         QVariantMap{{QStringLiteral("color"), c.brand}, {QStringLiteral("track"), c.surfaceSunken}}},
        {QStringLiteral("tooltip"),
         QVariantMap{{QStringLiteral("background"), c.ink},
                     {QStringLiteral("radius"), 8},
                     {QStringLiteral("text"), QVariant::fromValue(t.bodySmall.withColor(c.onInk))}}},
        {QStringLiteral("card"),
         QVariantMap{{QStringLiteral("color"), c.surfaceAlt},
                     {QStringLiteral("border"), c.border},
                     {QStringLiteral("borderWidth"), 1},
                     {QStringLiteral("radius"), 20}}},
        {QStringLiteral("appBar"),
         QVariantMap{{QStringLiteral("background"), c.background},
                     {QStringLiteral("foreground"), c.textPrimary},
                     {QStringLiteral("height"), 56},
                     {QStringLiteral("centerTitle"), false},
                     {QStringLiteral("title"), QVariant::fromValue(t.headlineSmall)}}},
        {QStringLiteral("divider"),
         QVariantMap{{QStringLiteral("color"), c.hairline},
                     {QStringLiteral("space"), 1},
                     {QStringLiteral("thickness"), 1}}},
        {QStringLiteral("switch"),
         QVariantMap{{QStringLiteral("selectedThumb"), c.onBrand},
                     {QStringLiteral("thumb"), c.borderStrong},
                     {QStringLiteral("selectedTrack"), c.brand},
                     {QStringLiteral("track"), c.surfaceAlt},
                     {QStringLiteral("selectedOutline"), QColor(Qt::transparent)},
                     {QStringLiteral("outline"), c.borderStrong}}},
        {QStringLiteral("chip"),
         QVariantMap{{QStringLiteral("background"), c.surfaceAlt},
                     {QStringLiteral("selectedColor"), c.brandSoft},
                     {QStringLiteral("paddingH"), 12},
                     {QStringLiteral("paddingV"), 8},
                     {QStringLiteral("side"), c.border},
                     {QStringLiteral("radius"), 999},
                     {QStringLiteral("label"), QVariant::fromValue(t.labelSmall.withColor(c.textMuted).withWeight(600))},
                     {QStringLiteral("secondaryLabel"),
                      QVariant::fromValue(t.labelSmall.withColor(c.textPrimary).withWeight(700))}}},
        {QStringLiteral("navigationBar"),
         QVariantMap{{QStringLiteral("height"), 68},
                     {QStringLiteral("background"), c.background},
                     {QStringLiteral("indicator"), QColor(Qt::transparent)},
                     {QStringLiteral("alwaysShowLabels"), true},
                     {QStringLiteral("selectedLabel"),
                      QVariant::fromValue(t.labelSmall.withSize(11).withColor(c.textPrimary).withWeight(700))},
                     {QStringLiteral("label"),
                      QVariant::fromValue(t.labelSmall.withSize(11).withColor(c.textFaint).withWeight(500))},
                     {QStringLiteral("iconSize"), 24},
                     {QStringLiteral("selectedIcon"), c.brand},
                     {QStringLiteral("icon"), c.textFaint}}},
        {QStringLiteral("navigationRail"),
         QVariantMap{{QStringLiteral("background"), c.background},
                     {QStringLiteral("indicator"), c.brandSoft},
                     {QStringLiteral("selectedLabel"),
                      QVariant::fromValue(t.labelSmall.withColor(c.textPrimary).withWeight(700))},
                     {QStringLiteral("label"), QVariant::fromValue(t.labelSmall.withColor(c.textFaint))},
                     {QStringLiteral("iconSize"), 24},
                     {QStringLiteral("selectedIcon"), c.brand},
                     {QStringLiteral("icon"), c.textFaint}}},
        {QStringLiteral("bottomSheet"),
         QVariantMap{{QStringLiteral("background"), c.surface},
                     {QStringLiteral("barrier"), c.scrim},
                     {QStringLiteral("topRadius"), 28},
                     {QStringLiteral("showDragHandle"), true},
                     {QStringLiteral("dragHandle"), c.borderStrong},
                     {QStringLiteral("dragHandleWidth"), 40},
                     {QStringLiteral("dragHandleHeight"), 4}}},
        {QStringLiteral("listTile"),
         QVariantMap{{QStringLiteral("radius"), 12},
                     {QStringLiteral("icon"), c.textSubtle},
                     {QStringLiteral("text"), c.textPrimary},
                     {QStringLiteral("minVerticalPadding"), 12}}},
    };
}

// A copy of a component's values with some replaced, the rest kept.
void replace(QVariantMap& components, const QString& component, const QVariantMap& values) {
    // toMap() gives a detached copy, so editing it alone would change nothing in the table; the
    // insert at the end is what puts it back. A component that isn't in the table yields an empty
    // map and would be added with just the given fields.
    QVariantMap map = components.value(component).toMap();
    // insert overwrites a key that exists and adds one that doesn't. A misspelt field therefore
    // raises no error: the adult value stays in force beside a new entry under the wrong name.
    for (auto it = values.begin(); it != values.end(); ++it) map.insert(it.key(), it.value());
    components.insert(component, map);
}

// Takes both type scales because the result mixes them: the adult scale fills the base table, and
// the kid scale is used just for the fields replaced below. A field added to adultComponents
// reaches the kid themes with its adult value unless it is also replaced here.
QVariantMap kidComponents(const MurvelloColors& c, const KidColors& k, const TypeScale& adult,
                          const TypeScale& t) {
    // Has to come first, since every replace below edits an entry of this map. The adult colours
    // passed in already match the kid theme's brightness, so inherited fields suit a light or a
    // dark theme.
    QVariantMap m = adultComponents(c, adult);
    // Minimum height 54 and horizontal padding 24 carry over from the adult button. The label has
    // the same colour enabled and disabled, so the background alone marks the disabled state.
    replace(m, QStringLiteral("filledButton"),
            {{QStringLiteral("background"), k.primary},
             {QStringLiteral("foreground"), k.onPrimary},
             {QStringLiteral("disabledBackground"), k.disabled},
             {QStringLiteral("disabledForeground"), k.onPrimary},
             {QStringLiteral("radius"), 18},
             {QStringLiteral("text"), QVariant::fromValue(t.labelLarge)}});
    // The minimum height rises from 48 to 54 and the radius from 12 to 18, which puts this button
    // level with the kid filled button; that one inherits its 54.
    replace(m, QStringLiteral("outlinedButton"),
            {{QStringLiteral("foreground"), k.ink},
             {QStringLiteral("side"), k.border},
             {QStringLiteral("minHeight"), 54},
             {QStringLiteral("radius"), 18},
             {QStringLiteral("text"), QVariant::fromValue(t.labelLarge)}});
    // Minimum height 48 and horizontal padding 12 stay adult.
    replace(m, QStringLiteral("textButton"),
            {{QStringLiteral("foreground"), k.primary},
             {QStringLiteral("text"), QVariant::fromValue(t.labelMedium)}});
    replace(m, QStringLiteral("iconButton"), {{QStringLiteral("foreground"), k.inkSoft}});
    // Error text, error border, paddings and minimum height are kept from the adult input, so an
    // error still shows in the adult critical colour and type. The label needs no recolouring,
    // because the kid bodySmall already carries inkSoft.
    replace(m, QStringLiteral("input"),
            {{QStringLiteral("fill"), k.surfaceAlt},
             {QStringLiteral("label"), QVariant::fromValue(t.bodySmall)},
             {QStringLiteral("helper"), QVariant::fromValue(t.bodySmall)},
             {QStringLiteral("hint"), QVariant::fromValue(t.bodyMedium.withColor(k.inkFaint))},
             {QStringLiteral("border"), k.border},
             {QStringLiteral("focusedBorder"), k.primary},
             {QStringLiteral("radius"), 16}});
    // Titles move to another slot as well as another scale: adult dialogs use headlineSmall at 20,
    // kid dialogs titleLarge at 22. The radius of 24 is inherited.
    replace(m, QStringLiteral("dialog"),
            {{QStringLiteral("background"), k.surface},
             {QStringLiteral("title"), QVariant::fromValue(t.titleLarge)},
             {QStringLiteral("content"), QVariant::fromValue(t.bodyMedium)}});
    // Background and text are swapped together, as ink and surface form the contrasting pair;
    // changing one without the other could make the message unreadable.
    replace(m, QStringLiteral("snackBar"),
            {{QStringLiteral("background"), k.ink},
             {QStringLiteral("content"), QVariant::fromValue(t.bodyMedium.withColor(k.surface))}});
    replace(m, QStringLiteral("progress"),
            {{QStringLiteral("color"), k.primary}, {QStringLiteral("track"), k.hairline}});
    // The border goes from 1 to 2, while the radius stays at 20.
    replace(m, QStringLiteral("card"),
            {{QStringLiteral("color"), k.surfaceAlt},
             {QStringLiteral("border"), k.border},
             {QStringLiteral("borderWidth"), 2}});
    replace(m, QStringLiteral("appBar"),
            {{QStringLiteral("background"), k.surface},
             {QStringLiteral("foreground"), k.ink},
             {QStringLiteral("title"), QVariant::fromValue(t.titleLarge)}});
    replace(m, QStringLiteral("divider"), {{QStringLiteral("color"), k.hairline}});
    // selectedOutline isn't listed, so it stays transparent and a switch that is on shows no
    // outline.
    replace(m, QStringLiteral("switch"),
            {{QStringLiteral("selectedThumb"), k.onPrimary},
             {QStringLiteral("thumb"), k.inkFaint},
             {QStringLiteral("selectedTrack"), k.primary},
             {QStringLiteral("track"), k.surfaceAlt},
             {QStringLiteral("outline"), k.border}});
    // secondaryLabel keeps the adult style, labelSmall in textPrimary at weight 700. The kid label
    // needs no weight override, since the kid bodySmall is already 700.
    replace(m, QStringLiteral("chip"),
            {{QStringLiteral("background"), k.surfaceAlt},
             {QStringLiteral("selectedColor"), k.primarySoft},
             {QStringLiteral("side"), k.border},
             {QStringLiteral("label"), QVariant::fromValue(t.bodySmall)}});
    // The labels keep the kid labelSmall size of 11.5, where the adult bar cuts its own down to
    // 11. Height 68 and the transparent indicator are inherited, so selection shows through icon
    // colour, label colour and weight.
    replace(m, QStringLiteral("navigationBar"),
            {{QStringLiteral("background"), k.surface},
             {QStringLiteral("selectedLabel"), QVariant::fromValue(t.labelSmall.withColor(k.ink).withWeight(700))},
             {QStringLiteral("label"), QVariant::fromValue(t.labelSmall.withColor(k.inkFaint).withWeight(600))},
             {QStringLiteral("iconSize"), 22},
             {QStringLiteral("selectedIcon"), k.primary},
             {QStringLiteral("icon"), k.inkFaint}});
    // Unlike the bar, the rail has a visible indicator, and its icon size isn't replaced: rail
    // icons stay at 24 while kid bar icons are 22.
    replace(m, QStringLiteral("navigationRail"),
            {{QStringLiteral("background"), k.surface},
             {QStringLiteral("indicator"), k.primarySoft},
             {QStringLiteral("selectedLabel"), QVariant::fromValue(t.labelSmall.withColor(k.ink).withWeight(700))},
             {QStringLiteral("label"), QVariant::fromValue(t.labelSmall.withColor(k.inkFaint).withWeight(600))},
             {QStringLiteral("selectedIcon"), k.primary},
             {QStringLiteral("icon"), k.inkFaint}});
    // The scrim, the top radius of 28 and the 40 by 4 drag handle come from the adult sheet.
    replace(m, QStringLiteral("bottomSheet"),
            {{QStringLiteral("background"), k.surface}, {QStringLiteral("dragHandle"), k.border}});
    // "text" must be a colour here, as in the adult tile; a TextStyle would change the field's
    // type for its readers.
    replace(m, QStringLiteral("listTile"), {{QStringLiteral("icon"), k.inkSoft}, {QStringLiteral("text"), k.ink}});
    // The tooltip is never replaced, so kid themes show it in adult ink, onInk and bodySmall.
    return m;
}

}  // namespace

// kind_ is set in the initializer list because dark() and kid() read it in the body. The order
// inside matters too: the type scales take their colours from the sets chosen first, and
// kidComponents reads text_, so text_ must be filled before that call. Kind::kidDark, for example,
// ends with the dark adult colours, the dark kid colours, the kid scale and the merged table.
MurvelloTheme::MurvelloTheme(Kind kind, QObject* parent) : QObject(parent), kind_(kind) {
    colors_ = dark() ? MurvelloColors::dark() : MurvelloColors::light();
    kidColors_ = dark() ? KidColors::dark() : KidColors::light();
    const TypeScale adult = TypeScale::adult(colors_);
    if (kid()) {
        text_ = TypeScale::kid(kidColors_);
        components_ = kidComponents(colors_, kidColors_, adult, text_);
    } else {
        // An adult theme carries no kid set: readers fall back to the kid light palette.
        kidColors_ = KidColors::light();
        // For Kind::dark the kid set chosen above has just been overwritten, so kidColors() gives
        // the light palette even though colors() is dark.
        text_ = adult;
        components_ = adultComponents(colors_, adult);
    }
}

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new Kind that lacks a name here. The empty string is reached only by a value outside the enum.
QString MurvelloTheme::name() const {
    switch (kind_) {
    case Kind::light: return QStringLiteral("light");
    case Kind::dark: return QStringLiteral("dark");
    case Kind::kidLight: return QStringLiteral("kidLight");
    case Kind::kidDark: return QStringLiteral("kidDark");
    }
    return {};
}

// The same 12 percent opacity is applied to a different base: the kid primary in kid themes, the
// adult focus colour otherwise. The unqualified call finds the member withAlpha, which forwards to
// the free function.
QColor MurvelloTheme::focusColor() const {
    return withAlpha(kid() ? kidColors_.primary : colors_.focus, 0.12);
}

// Works from the adult set even in a kid theme, where it is the set of matching brightness. The
// comparison is case-sensitive, so "Positive" falls through to the neutral colours on the last
// line, just as "neutral" itself does.
QVariantMap MurvelloTheme::pillTone(const QString& tone) const {
    const MurvelloColors& c = colors_;
    auto map = [](const QColor& fill, const QColor& border, const QColor& content) {
        return QVariantMap{{QStringLiteral("fill"), fill},
                           {QStringLiteral("border"), border},
                           {QStringLiteral("content"), content}};
    };
    if (tone == QLatin1String("positive")) return map(c.positiveSoft, design::withAlpha(c.positive, 0.3), c.positiveText);
    if (tone == QLatin1String("caution")) return map(c.cautionSoft, design::withAlpha(c.caution, 0.35), c.cautionText);
    // Brand content uses textPrimary, while positive and caution have text colours of their own.
    if (tone == QLatin1String("brand")) return map(c.brandSoft, design::withAlpha(c.brand, 0.35), c.textPrimary);
    return map(c.surfaceAlt, c.border, c.textMuted);
}

// Same scheme as pillTone, but the third key is "icon" instead of "content" and the borders are
// fainter, for example 0.25 against 0.3 for positive. A neutral or unknown tone keeps the brand
// colour for its icon.
QVariantMap MurvelloTheme::noteTone(const QString& tone) const {
    const MurvelloColors& c = colors_;
    auto map = [](const QColor& fill, const QColor& border, const QColor& icon) {
        return QVariantMap{{QStringLiteral("fill"), fill},
                           {QStringLiteral("border"), border},
                           {QStringLiteral("icon"), icon}};
    };
    if (tone == QLatin1String("positive")) return map(c.positiveSoft, design::withAlpha(c.positive, 0.25), c.positive);
    if (tone == QLatin1String("caution")) return map(c.cautionSoft, design::withAlpha(c.caution, 0.25), c.caution);
    if (tone == QLatin1String("brand")) return map(c.brandSoft, design::withAlpha(c.brand, 0.3), c.brand);
    return map(c.surfaceAlt, c.border, c.brand);
}

QColor MurvelloTheme::withAlpha(const QColor& color, double alpha) const {
    // The namespace qualifier is essential: without it the name would resolve to this member and
    // recurse without end.
    return design::withAlpha(color, alpha);
}

// letterSpacingEm is a fraction of the size, not a pixel count: at the default size of 12, a value
// of 0.1 gives a spacing of 1.2.
TextStyle MurvelloTheme::mono(const QColor& color, double size, int weight,
                              double letterSpacingEm) const {
    return monoStyle(color, size, weight, letterSpacingEm);
}

}  // namespace murvello::design
