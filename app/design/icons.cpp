/*
 * Builds the texts and lookups behind the icon constants. glyph() makes the one-character text,
 * the free contentIcon() maps a content key to a code point, and the method of that name in Icons
 * chains the two. Both tables are function-local statics, built on the first call and only read
 * afterwards, so no set-up call is needed.
 */
#include "design/icons.h"

namespace murvello::icons {

QString glyph(char16_t codePoint) { return QString(QChar(codePoint)); }

// Pairs each constant with its name, so that a check over the whole list can say which one is
// absent. The name is typed by hand and the compiler does not compare it with the constant beside
// it. A new icon needs a row here too, or such a check passes it over.
const std::vector<std::pair<const char*, char16_t>>& all() {
    static const std::vector<std::pair<const char*, char16_t>> glyphs = {
        {"arrowLeft", arrowLeft},
        {"check", check},
        {"lock", lock},
        {"lockOpen", lockOpen},
        {"eye", eye},
        {"eyeOff", eyeOff},
        {"cloudOff", cloudOff},
        {"refreshCw", refreshCw},
        {"shapes", shapes},
        {"wind", wind},
        {"house", house},
        {"chartColumn", chartColumn},
        {"listChecks", listChecks},
        {"userRound", userRound},
        {"bell", bell},
        {"graduationCap", graduationCap},
        {"gamepad2", gamepad2},
        {"circleHelp", circleHelp},
        {"accessibility", accessibility},
        {"globeLock", globeLock},
        {"layers", layers},
        {"chartNoAxesColumn", chartNoAxesColumn},
        {"shieldUser", shieldUser},
        {"squareAsterisk", squareAsterisk},
        {"clockAlert", clockAlert},
        {"power", power},
        {"funnelX", funnelX},
        {"trash2", trash2},
        {"fileX", fileX},
        {"venetianMask", venetianMask},
        {"dices", dices},
        {"messagesSquare", messagesSquare},
        {"monitorPlay", monitorPlay},
        {"newspaper", newspaper},
        {"info", info},
        {"shield", shield},
        {"shieldCheck", shieldCheck},
        {"calculator", calculator},
        {"bookOpenText", bookOpenText},
        {"flaskConical", flaskConical},
        {"languages", languages},
        {"landmark", landmark},
        {"globe", globe},
        {"hash", hash},
        {"caseSensitive", caseSensitive},
        {"gitCompareArrows", gitCompareArrows},
        {"trophy", trophy},
        {"flame", flame},
        {"brain", brain},
        {"target", target},
        {"moon", moon},
        {"activity", activity},
        {"lightbulb", lightbulb},
        {"sparkles", sparkles},
        {"timer", timer},
        {"clock", clock},
        {"repeat", repeat},
        {"heartHandshake", heartHandshake},
        {"circleCheck", circleCheck},
        {"chevronRight", chevronRight},
        {"arrowRight", arrowRight},
        {"circleMinus", circleMinus},
        {"circle", circle},
        {"settings", settings},
        {"bellRing", bellRing},
        {"batteryCharging", batteryCharging},
        {"settings2", settings2},
        {"copy", copy},
    };
    return glyphs;
}

// Walks the 23 rows from the top and returns at the first match; the keys are unique, so the order
// of the rows does not matter. Case counts: "trophy" gives 0xE373, "Trophy" the fallback 0xE4B3.
// QLatin1String wraps the literal without copying it.
char16_t contentIcon(const QString& key) {
    static const std::vector<std::pair<QLatin1String, char16_t>> table = {
        {QLatin1String("calculator"), calculator},
        {QLatin1String("book-open-text"), bookOpenText},
        {QLatin1String("flask-conical"), flaskConical},
        {QLatin1String("languages"), languages},
        {QLatin1String("landmark"), landmark},
        {QLatin1String("globe-2"), globe},
        {QLatin1String("globe"), globe},
        {QLatin1String("hash"), hash},
        {QLatin1String("case-sensitive"), caseSensitive},
        {QLatin1String("git-compare-arrows"), gitCompareArrows},
        {QLatin1String("trophy"), trophy},
        {QLatin1String("flame"), flame},
        {QLatin1String("brain"), brain},
        {QLatin1String("target"), target},
        {QLatin1String("moon"), moon},
        {QLatin1String("eye"), eye},
        {QLatin1String("activity"), activity},
        {QLatin1String("lightbulb"), lightbulb},
        {QLatin1String("sparkles"), sparkles},
        {QLatin1String("timer"), timer},
        {QLatin1String("clock"), clock},
        {QLatin1String("repeat"), repeat},
        {QLatin1String("heart-handshake"), heartHandshake},
    };
    for (const auto& [name, codePoint] : table) {
        if (key == name) return codePoint;
    }
    // The key "shapes" is answered here as well, since it has no row of its own.
    return shapes;
}

}  // namespace murvello::icons

namespace murvello::design {

// The icons:: prefix picks the free function; a plain contentIcon(key) would call this method
// again without end.
QString Icons::contentIcon(const QString& key) const {
    return icons::glyph(icons::contentIcon(key));
}

// The cast keeps the low 16 bits, since glyph() takes a single UTF-16 unit.
QString Icons::fromCodePoint(int codePoint) const {
    return icons::glyph(static_cast<char16_t>(codePoint));
}

}  // namespace murvello::design
