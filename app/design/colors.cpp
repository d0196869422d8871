/*
 * Builds the light and dark palettes of two colour themes, blends between palettes and derives
 * gradients from their colours. Each theme has one builder that takes a dark flag, and light() and
 * dark() each keep one finished palette for the life of the process. Blending goes field by field
 * through lerpColor and yields a new palette, leaving both sources untouched. Gradients are
 * computed on request from the palette they are called on, so a blended palette gives blended
 * gradients. A colour added to a theme has to be entered in its builder, its fields() list and its
 * lerp().
 */
#include "design/colors.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace murvello::design {

// Reads 0xAARRGGBB and keeps the alpha byte, which the QColor constructor taking a QRgb would
// ignore. 0x1FB79CFF therefore has alpha 31 of 255, about 12 %.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

// Replaces the alpha instead of scaling it, so a translucent input loses its former alpha. The
// range is 0 to 1.
QColor withAlpha(const QColor& color, double alpha) {
    QColor result = color;
    result.setAlphaF(static_cast<float>(alpha));
    return result;
}

namespace {

// Rounds to the nearest step: 10 to 21 at 0.5 is 15.5 and gives 16. The clamp matters when t
// leaves 0 to 1: 0 to 255 at 1.2 would be 306 and stays at 255.
int lerpChannel(int a, int b, double t) {
    return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255);
}

// Keeps the given order, which matters because palettes are later blended position by position.
QList<QColor> argbList(std::initializer_list<quint32> values) {
    QList<QColor> result;
    for (quint32 v : values) result.append(argb(v));
    return result;
}

QVariantList toVariantList(const QList<QColor>& colors) {
    QVariantList result;
    for (const QColor& c : colors) result.append(c);
    return result;
}

}  // namespace

// Blends alpha as a fourth channel, without premultiplying. 0xFF3D7BFF to 0xFFB79CFF at 0.5 gives
// red 122, green 140 and blue 255.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

QVariantList LinearGradientFill::stopList() const {
    QVariantList result;
    // GradientStop is a custom type, so it has to be wrapped with fromValue to be stored in a
    // QVariant.
    for (const GradientStop& s : stops) result.append(QVariant::fromValue(s));
    return result;
}

// Runs from (0, 0) to (1, 1), which is top left to bottom right with y growing downwards.
LinearGradientFill LinearGradientFill::diagonal(std::vector<GradientStop> stops) {
    return {QPointF(0, 0), QPointF(1, 1), std::move(stops)};
}

// Both ends share y = 0.5, so the colour changes along x only.
LinearGradientFill LinearGradientFill::horizontal(std::vector<GradientStop> stops) {
    return {QPointF(0, 0.5), QPointF(1, 0.5), std::move(stops)};
}

namespace {

// In every conditional the dark value comes first and the light one second.
MurvelloColors makeMurvello(bool dark) {
    MurvelloColors c;
    c.brand = argb(dark ? 0xFFB79CFF : 0xFF3D7BFF);
    c.onBrand = argb(dark ? 0xFF17131F : 0xFFFFFFFF);
    // Repeats the RGB of brand with a low alpha, 0x1F dark and 0x0D light. It is a separate
    // literal, so a new brand colour must be entered here as well.
    c.brandSoft = argb(dark ? 0x1FB79CFF : 0x0D3D7BFF);
    c.onBrandSoft = argb(dark ? 0xFFEDEAFF : 0xFF18181B);
    c.pulseStart = argb(dark ? 0xFF5B90FF : 0xFF3D7BFF);
    c.pulseEnd = argb(dark ? 0xFFA78BFA : 0xFF8B5CF6);
    c.pulseAccent = argb(dark ? 0xFF67E8F9 : 0xFF22D3EE);
    // ink and onInk trade their two values between the modes.
    c.ink = argb(dark ? 0xFFFFFFFF : 0xFF0A0A0B);
    c.onInk = argb(dark ? 0xFF0A0A0B : 0xFFFFFFFF);
    c.positive = argb(dark ? 0xFF22C55E : 0xFF16A34A);
    c.onPositive = argb(dark ? 0xFF04220F : 0xFFFFFFFF);
    // The soft variants of positive, caution and critical carry the RGB of their base colour:
    // alpha 0x26 (15 %) in dark mode, 0x1A or 0x14 (10 or 8 %) in light mode. A changed base needs
    // its soft literal changed too.
    c.positiveSoft = argb(dark ? 0x2622C55E : 0x1A16A34A);
    c.positiveText = argb(dark ? 0xFF4ADE80 : 0xFF15803D);
    c.caution = argb(dark ? 0xFFF59E0B : 0xFFD97706);
    c.onCaution = argb(dark ? 0xFF241703 : 0xFFFFFFFF);
    c.cautionSoft = argb(dark ? 0x26F59E0B : 0x14D97706);
    c.cautionText = argb(dark ? 0xFFFBBF24 : 0xFFB45309);
    c.critical = argb(dark ? 0xFFF87171 : 0xFFDC2626);
    c.onCritical = argb(dark ? 0xFF2A0A0A : 0xFFFFFFFF);
    c.criticalSoft = argb(dark ? 0x26F87171 : 0x14DC2626);
    c.background = argb(dark ? 0xFF0A0A0B : 0xFFFFFFFF);
    // In light mode this equals background, both white; only in dark mode does the surface stand
    // out by its own colour.
    c.surface = argb(dark ? 0xFF17171B : 0xFFFFFFFF);
    c.surfaceAlt = argb(dark ? 0xFF1C1C21 : 0xFFF7F7F8);
    c.surfaceSunken = argb(dark ? 0xFF23232A : 0xFFF2F2F4);
    // From here to textFaint the contrast with the background falls step by step: the greys get
    // darker in dark mode and lighter in light mode.
    c.textPrimary = argb(dark ? 0xFFFFFFFF : 0xFF0A0A0B);
    c.textStrong = argb(dark ? 0xFFE4E4E7 : 0xFF3F3F46);
    c.textBody = argb(dark ? 0xFFC4C4CA : 0xFF52525B);
    c.textMuted = argb(dark ? 0xFFA1A1A8 : 0xFF6B6B72);
    c.textSubtle = argb(dark ? 0xFF8F8F97 : 0xFF78787F);
    c.textFaint = argb(dark ? 0xFF7A7A80 : 0xFF8A8A92);
    c.border = argb(dark ? 0xFF2A2A30 : 0xFFE9E9EC);
    c.borderStrong = argb(dark ? 0xFF3E3E47 : 0xFFC4C4CA);
    c.hairline = argb(dark ? 0xFF232329 : 0xFFF0F0F2);
    // Same values as brand in both modes.
    c.focus = argb(dark ? 0xFFB79CFF : 0xFF3D7BFF);
    // Translucent by design of its alpha: 0xB3 is about 70 % in dark mode, 0x73 about 45 % in
    // light mode.
    c.scrim = argb(dark ? 0xB3000000 : 0x730A0A0B);
    // This and the next two colours are equal in both modes, so a blend between light and dark
    // leaves them unchanged.
    c.inkFixed = argb(dark ? 0xFF0A0A0B : 0xFF0A0A0B);
    c.orbHighlight = argb(dark ? 0xFF7DD3FC : 0xFF7DD3FC);
    c.slideInk = argb(dark ? 0xFF1B1140 : 0xFF1B1140);
    // Both modes need the same number of entries, eight here, or lerpPalette switches abruptly
    // instead of blending. Entries with the same index are blended with each other.
    c.avatarPalette = dark ? argbList({0xFF60A5FA, 0xFFA78BFA, 0xFF2DD4BF, 0xFF818CF8, 0xFFF472B6, 0xFF22D3EE, 0xFF94A3B8, 0xFFE879F9})
                           : argbList({0xFF2563EB, 0xFF7C3AED, 0xFF0F766E, 0xFF4338CA, 0xFFBE185D, 0xFF0E7490, 0xFF475569, 0xFF86198F});
    // Six entries per mode, under the same rule of equal length. The first two repeat pulseStart
    // and pulseEnd.
    c.taskHues = dark ? argbList({0xFF5B90FF, 0xFFA78BFA, 0xFF4ADE80, 0xFFFBBF24, 0xFF22D3EE, 0xFFF472B6})
                      : argbList({0xFF3D7BFF, 0xFF8B5CF6, 0xFF16A34A, 0xFFD97706, 0xFF0891B2, 0xFFDB2777});
    return c;
}

KidColors makeKid(bool dark) {
    KidColors c;
    c.surface = argb(dark ? 0xFF100C22 : 0xFFFFFFFF);
    c.surfaceAlt = argb(dark ? 0xFF1B1638 : 0xFFF6F4FF);
    c.border = argb(dark ? 0xFF2C2456 : 0xFFE6E1FA);
    c.hairline = argb(dark ? 0xFF241E48 : 0xFFEFECFB);
    c.ink = argb(dark ? 0xFFFFFFFF : 0xFF17123B);
    c.inkSoft = argb(dark ? 0xFFC9C2E8 : 0xFF5C5580);
    c.inkMuted = argb(dark ? 0xFFA9A1D0 : 0xFF7A7399);
    c.inkFaint = argb(dark ? 0xFF8C84B8 : 0xFF9A94B4);
    c.disabled = argb(dark ? 0xFF3E3670 : 0xFFD6D0EE);
    c.primary = argb(dark ? 0xFF8B6BFF : 0xFF6D4AFF);
    c.onPrimary = argb(dark ? 0xFFFFFFFF : 0xFFFFFFFF);
    c.secondary = argb(dark ? 0xFFC084FC : 0xFFA855F7);
    c.cyan = argb(dark ? 0xFF2FD3EE : 0xFF22C1DC);
    c.sun = argb(dark ? 0xFFFFC53D : 0xFFFFB020);
    c.mint = argb(dark ? 0xFF34D399 : 0xFF16C79A);
    c.orange = argb(dark ? 0xFFFF8A3D : 0xFFFF8A3D);
    // primarySoft and primaryLine are primary at two strengths: 18 and 42 % alpha in dark mode, 10
    // and 30 % in light mode. They do not follow primary by themselves.
    c.primarySoft = argb(dark ? 0x2E8B6BFF : 0x1A6D4AFF);
    c.primaryLine = argb(dark ? 0x6B8B6BFF : 0x4D6D4AFF);
    // Equals mint in dark mode but is a deeper green in light mode. The soft and line colours
    // below reuse its RGB with a lower alpha, and the warning group is built the same way.
    c.success = argb(dark ? 0xFF34D399 : 0xFF0E9F6E);
    c.successSoft = argb(dark ? 0x2934D399 : 0x1F0E9F6E);
    c.successLine = argb(dark ? 0x5C34D399 : 0x570E9F6E);
    c.warning = argb(dark ? 0xFFFB923C : 0xFFC2410C);
    c.warningSoft = argb(dark ? 0x29FB923C : 0x1AC2410C);
    c.warningLine = argb(dark ? 0x5CFB923C : 0x57C2410C);
    // Nearly opaque, with alpha 0xF5 or 96 %: the RGB of surfaceAlt in dark mode and of surface in
    // light mode.
    c.glass = argb(dark ? 0xF51B1638 : 0xF5FFFFFF);
    // White at 20 %, then 10 % and 86 % in the next two lines, the same in both modes.
    c.onGradientSoft = argb(dark ? 0x33FFFFFF : 0x33FFFFFF);
    c.onGradientFaint = argb(dark ? 0x1AFFFFFF : 0x1AFFFFFF);
    c.onGradientMuted = argb(dark ? 0xDBFFFFFF : 0xDBFFFFFF);
    return c;
}

}  // namespace

const MurvelloColors& MurvelloColors::light() {
    // Built on the first call, with initialisation that C++ makes thread-safe; the returned
    // reference stays valid until static objects are destroyed at exit.
    static const MurvelloColors palette = makeMurvello(false);
    return palette;
}

const MurvelloColors& MurvelloColors::dark() {
    static const MurvelloColors palette = makeMurvello(true);
    return palette;
}

// Lists the single colours for operator==, which compares the two QList palettes itself. A colour
// left out here would not count when themes are compared.
std::vector<QColor> MurvelloColors::fields() const {
    return {brand, onBrand, brandSoft, onBrandSoft, pulseStart, pulseEnd, pulseAccent, ink, onInk, positive, onPositive, positiveSoft, positiveText, caution, onCaution, cautionSoft, cautionText, critical, onCritical, criticalSoft, background, surface, surfaceAlt, surfaceSunken, textPrimary, textStrong, textBody, textMuted, textSubtle, textFaint, border, borderStrong, hairline, focus, scrim, inkFixed, orbHighlight, slideInk};
}

bool MurvelloColors::operator==(const MurvelloColors& other) const {
    return fields() == other.fields() && avatarPalette == other.avatarPalette &&
           taskHues == other.taskHues;
}

// Lists of different length have no pairing by index, so the result jumps from a to b: a below t =
// 0.5, b from 0.5 on.
QList<QColor> MurvelloColors::lerpPalette(const QList<QColor>& a, const QList<QColor>& b, double t) {
    if (a.size() != b.size()) return t < 0.5 ? a : b;
    QList<QColor> result;
    for (qsizetype i = 0; i < a.size(); ++i) result.append(lerpColor(a[i], b[i], t));
    return result;
}

MurvelloColors MurvelloColors::lerp(const ThemeExtension* other, double t) const {
    // The cast gives null both for a null argument and for another kind of extension; in either
    // case the result is an unchanged copy of this palette.
    const auto* to = dynamic_cast<const MurvelloColors*>(other);
    if (to == nullptr) return *this;
    MurvelloColors r;
    // Each field must be assigned here, since r starts from its defaults and not from either
    // source. With t = 0 the result has this palette's 8-bit colours, with t = 1 those of the
    // other.
    r.brand = lerpColor(brand, to->brand, t);
    r.onBrand = lerpColor(onBrand, to->onBrand, t);
    r.brandSoft = lerpColor(brandSoft, to->brandSoft, t);
    r.onBrandSoft = lerpColor(onBrandSoft, to->onBrandSoft, t);
    r.pulseStart = lerpColor(pulseStart, to->pulseStart, t);
    r.pulseEnd = lerpColor(pulseEnd, to->pulseEnd, t);
    r.pulseAccent = lerpColor(pulseAccent, to->pulseAccent, t);
    r.ink = lerpColor(ink, to->ink, t);
    r.onInk = lerpColor(onInk, to->onInk, t);
    r.positive = lerpColor(positive, to->positive, t);
    r.onPositive = lerpColor(onPositive, to->onPositive, t);
    r.positiveSoft = lerpColor(positiveSoft, to->positiveSoft, t);
    r.positiveText = lerpColor(positiveText, to->positiveText, t);
    r.caution = lerpColor(caution, to->caution, t);
    r.onCaution = lerpColor(onCaution, to->onCaution, t);
    r.cautionSoft = lerpColor(cautionSoft, to->cautionSoft, t);
    r.cautionText = lerpColor(cautionText, to->cautionText, t);
    r.critical = lerpColor(critical, to->critical, t);
    r.onCritical = lerpColor(onCritical, to->onCritical, t);
    r.criticalSoft = lerpColor(criticalSoft, to->criticalSoft, t);
    r.background = lerpColor(background, to->background, t);
    r.surface = lerpColor(surface, to->surface, t);
    r.surfaceAlt = lerpColor(surfaceAlt, to->surfaceAlt, t);
    r.surfaceSunken = lerpColor(surfaceSunken, to->surfaceSunken, t);
    r.textPrimary = lerpColor(textPrimary, to->textPrimary, t);
    r.textStrong = lerpColor(textStrong, to->textStrong, t);
    r.textBody = lerpColor(textBody, to->textBody, t);
    r.textMuted = lerpColor(textMuted, to->textMuted, t);
    r.textSubtle = lerpColor(textSubtle, to->textSubtle, t);
    r.textFaint = lerpColor(textFaint, to->textFaint, t);
    r.border = lerpColor(border, to->border, t);
    r.borderStrong = lerpColor(borderStrong, to->borderStrong, t);
    r.hairline = lerpColor(hairline, to->hairline, t);
    r.focus = lerpColor(focus, to->focus, t);
    r.scrim = lerpColor(scrim, to->scrim, t);
    r.inkFixed = lerpColor(inkFixed, to->inkFixed, t);
    r.orbHighlight = lerpColor(orbHighlight, to->orbHighlight, t);
    r.slideInk = lerpColor(slideInk, to->slideInk, t);
    // The lists go through lerpPalette because their lengths may differ.
    r.avatarPalette = lerpPalette(avatarPalette, to->avatarPalette, t);
    r.taskHues = lerpPalette(taskHues, to->taskHues, t);
    return r;
}

LinearGradientFill MurvelloColors::pulseGradient() const {
    return LinearGradientFill::diagonal({{0, pulseStart}, {1, pulseEnd}});
}

LinearGradientFill MurvelloColors::pulseGradientHorizontal() const {
    return LinearGradientFill::horizontal({{0, pulseStart}, {1, pulseEnd}});
}

LinearGradientFill MurvelloColors::pulseWash() const {
    // Same colours as pulseGradient at 7 % opacity, an alpha of about 18 of 255.
    return LinearGradientFill::diagonal(
        {{0, withAlpha(pulseStart, 0.07)}, {1, withAlpha(pulseEnd, 0.07)}});
}

// Copies the palette into variants in the same order, so an index means the same colour in both
// lists.
QVariantList MurvelloColors::avatarPaletteList() const { return toVariantList(avatarPalette); }
QVariantList MurvelloColors::taskHuesList() const { return toVariantList(taskHues); }

const KidColors& KidColors::light() {
    static const KidColors palette = makeKid(false);
    return palette;
}

const KidColors& KidColors::dark() {
    static const KidColors palette = makeKid(true);
    return palette;
}

// Feeds both operator== and hash(), which keeps the two consistent: palettes that compare equal
// also hash equally.
std::vector<QColor> KidColors::fields() const {
    return {surface, surfaceAlt, border, hairline, ink, inkSoft, inkMuted, inkFaint, disabled, primary, onPrimary, secondary, cyan, sun, mint, orange, primarySoft, primaryLine, success, successSoft, successLine, warning, warningSoft, warningLine, glass, onGradientSoft, onGradientFaint, onGradientMuted};
}

bool KidColors::operator==(const KidColors& other) const { return fields() == other.fields(); }

std::size_t KidColors::hash() const {
    std::size_t seed = 0;
    // Each result seeds the next step, so the order of the colours counts too. rgba() includes
    // alpha, which lets colours that differ only in opacity contribute different values.
    for (const QColor& color : fields()) seed = qHashMulti(seed, color.rgba());
    return seed;
}

KidColors KidColors::lerp(const ThemeExtension* other, double t) const {
    const auto* to = dynamic_cast<const KidColors*>(other);
    // Null or a different extension type ends here with a plain copy, whatever t is.
    if (to == nullptr) return *this;
    KidColors r;
    // As in the other theme, r holds defaults until assigned, so a field missing from this list
    // would lose its colour in every blend.
    r.surface = lerpColor(surface, to->surface, t);
    r.surfaceAlt = lerpColor(surfaceAlt, to->surfaceAlt, t);
    r.border = lerpColor(border, to->border, t);
    r.hairline = lerpColor(hairline, to->hairline, t);
    r.ink = lerpColor(ink, to->ink, t);
    r.inkSoft = lerpColor(inkSoft, to->inkSoft, t);
    r.inkMuted = lerpColor(inkMuted, to->inkMuted, t);
    r.inkFaint = lerpColor(inkFaint, to->inkFaint, t);
    r.disabled = lerpColor(disabled, to->disabled, t);
    r.primary = lerpColor(primary, to->primary, t);
    r.onPrimary = lerpColor(onPrimary, to->onPrimary, t);
    r.secondary = lerpColor(secondary, to->secondary, t);
    r.cyan = lerpColor(cyan, to->cyan, t);
    r.sun = lerpColor(sun, to->sun, t);
    r.mint = lerpColor(mint, to->mint, t);
    r.orange = lerpColor(orange, to->orange, t);
    r.primarySoft = lerpColor(primarySoft, to->primarySoft, t);
    r.primaryLine = lerpColor(primaryLine, to->primaryLine, t);
    r.success = lerpColor(success, to->success, t);
    r.successSoft = lerpColor(successSoft, to->successSoft, t);
    r.successLine = lerpColor(successLine, to->successLine, t);
    r.warning = lerpColor(warning, to->warning, t);
    r.warningSoft = lerpColor(warningSoft, to->warningSoft, t);
    r.warningLine = lerpColor(warningLine, to->warningLine, t);
    r.glass = lerpColor(glass, to->glass, t);
    r.onGradientSoft = lerpColor(onGradientSoft, to->onGradientSoft, t);
    r.onGradientFaint = lerpColor(onGradientFaint, to->onGradientFaint, t);
    r.onGradientMuted = lerpColor(onGradientMuted, to->onGradientMuted, t);
    return r;
}

// Matches keys exactly, including case. Any key without a branch, "primary" and the empty string
// included, gives primary, so the caller always gets a palette colour.
QColor KidColors::tint(const QString& key) const {
    if (key == QLatin1String("secondary")) return secondary;
    if (key == QLatin1String("mint")) return mint;
    if (key == QLatin1String("cyan")) return cyan;
    if (key == QLatin1String("sun")) return sun;
    return primary;
}

LinearGradientFill KidColors::primaryGradient() const {
    return LinearGradientFill::diagonal({{0, primary}, {1, secondary}});
}

LinearGradientFill KidColors::primaryGradientHorizontal() const {
    return LinearGradientFill::horizontal({{0, primary}, {1, secondary}});
}

LinearGradientFill KidColors::heroGradient() const {
    // Stops must stay in ascending order. The blend from primary to secondary fills the first 76 %
    // and the turn to cyan only the last 24 %, so halfway along the colour is still between
    // primary and secondary.
    return LinearGradientFill::diagonal({{0.0, primary}, {0.76, secondary}, {1.0, cyan}});
}

LinearGradientFill KidColors::gamesGradient() const {
    // Here primary is the end colour, unlike in the other gradients that use it.
    return LinearGradientFill::diagonal({{0, cyan}, {1, primary}});
}

LinearGradientFill KidColors::coinGradient() const {
    return LinearGradientFill::diagonal({{0, sun}, {1, orange}});
}

}  // namespace murvello::design
