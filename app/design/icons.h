/*
 * Names the icon glyphs once as char16_t constants and offers them to C++ and QML. C++ code passes
 * a constant to glyph(); QML goes through an Icons object, whose getters do the same at each read.
 * The text only makes sense when drawn in the family that fontFamily() returns. contentIcon() is a
 * second way in, for icons that are chosen by a key in the data and not by the code. A new icon
 * needs a constant, a row in all(), a property and a getter.
 */
#pragma once

// Glyphs of the Lucide icon font (family "lucide") at the code points the app
// relies on. The code points move between releases of the font: the installed
// version is pinned and a test checks that every glyph below exists in it.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

namespace murvello::icons {

// Has to equal the family name stored in the loaded font file: Qt falls back to another font when
// it does not find a family, and these code points have no standard picture there. loadFonts()
// registers the file, so it must run before a screen draws icons.
inline constexpr char kFontFamily[] = "lucide";

// The constants from here to copy lie in Unicode's private use area, 0xE000 to 0xF8FF, where the
// font alone decides the picture. Each fits in one UTF-16 unit, which char16_t and the single
// QChar in glyph() rely on; a code point above 0xFFFF would need two. As inline constexpr they
// have one definition across the source files that include them.
inline constexpr char16_t arrowLeft = 0xE048;
inline constexpr char16_t check = 0xE06C;
// lock and lockOpen are neighbours, 0xE10B and 0xE10C, so a slip of one shows the wrong icon, yet
// one that exists. A check for existence cannot catch that; look at the picture when a value
// changes.
inline constexpr char16_t lock = 0xE10B;
inline constexpr char16_t lockOpen = 0xE10C;
inline constexpr char16_t eye = 0xE0BA;
// Follows eye by one, but related names need not be adjacent: shield is 0xE158 and shieldCheck
// 0xE1FF. Take a value from the font itself and do not count on from a neighbour.
inline constexpr char16_t eyeOff = 0xE0BB;
inline constexpr char16_t cloudOff = 0xE08D;
inline constexpr char16_t refreshCw = 0xE145;
// Doubles as the answer of contentIcon() for a key it does not know, so changing this value alters
// the icon of unlisted content.
inline constexpr char16_t shapes = 0xE4B3;
inline constexpr char16_t wind = 0xE1B0;
inline constexpr char16_t house = 0xE0F5;
inline constexpr char16_t chartColumn = 0xE2A3;
inline constexpr char16_t listChecks = 0xE1D0;
inline constexpr char16_t userRound = 0xE468;
inline constexpr char16_t bell = 0xE059;
inline constexpr char16_t graduationCap = 0xE234;
inline constexpr char16_t gamepad2 = 0xE0DF;
inline constexpr char16_t circleHelp = 0xE082;
inline constexpr char16_t accessibility = 0xE297;
inline constexpr char16_t globeLock = 0xE5CD;
inline constexpr char16_t layers = 0xE529;
// A glyph of its own beside chartColumn at 0xE2A3; the two names are not interchangeable.
inline constexpr char16_t chartNoAxesColumn = 0xE068;
inline constexpr char16_t shieldUser = 0xE647;
inline constexpr char16_t squareAsterisk = 0xE168;
inline constexpr char16_t clockAlert = 0xE62A;
inline constexpr char16_t power = 0xE140;
inline constexpr char16_t funnelX = 0xE3B5;
inline constexpr char16_t trash2 = 0xE18E;
inline constexpr char16_t fileX = 0xE0CD;
inline constexpr char16_t venetianMask = 0xE2AA;
inline constexpr char16_t dices = 0xE2C5;
inline constexpr char16_t messagesSquare = 0xE40D;
inline constexpr char16_t monitorPlay = 0xE485;
inline constexpr char16_t newspaper = 0xE348;
inline constexpr char16_t info = 0xE0F9;
inline constexpr char16_t shield = 0xE158;
inline constexpr char16_t shieldCheck = 0xE1FF;
// From calculator to heartHandshake, each constant is also a target of contentIcon(), and so is
// eye further up. Removing one breaks its row in that table as well as the one in all(), and
// content that names its key would then get shapes.
inline constexpr char16_t calculator = 0xE1BC;
inline constexpr char16_t bookOpenText = 0xE54A;
inline constexpr char16_t flaskConical = 0xE0D5;
inline constexpr char16_t languages = 0xE0FE;
inline constexpr char16_t landmark = 0xE23A;
// The one glyph with two content keys: "globe" and "globe-2" both give 0xE0E8.
inline constexpr char16_t globe = 0xE0E8;
inline constexpr char16_t hash = 0xE0EF;
inline constexpr char16_t caseSensitive = 0xE3D9;
inline constexpr char16_t gitCompareArrows = 0xE553;
inline constexpr char16_t trophy = 0xE373;
inline constexpr char16_t flame = 0xE0D2;
inline constexpr char16_t brain = 0xE3C6;
inline constexpr char16_t target = 0xE180;
inline constexpr char16_t moon = 0xE11E;
inline constexpr char16_t activity = 0xE038;
inline constexpr char16_t lightbulb = 0xE1C2;
inline constexpr char16_t sparkles = 0xE412;
inline constexpr char16_t timer = 0xE1E0;
// The namespace keeps this name apart from the C library's clock(); a using-directive for
// murvello::icons can make a plain clock ambiguous.
inline constexpr char16_t clock = 0xE087;
inline constexpr char16_t repeat = 0xE146;
inline constexpr char16_t heartHandshake = 0xE2D7;
inline constexpr char16_t circleCheck = 0xE226;
inline constexpr char16_t chevronRight = 0xE06F;
inline constexpr char16_t arrowRight = 0xE049;
inline constexpr char16_t circleMinus = 0xE07E;
inline constexpr char16_t circle = 0xE076;
inline constexpr char16_t settings = 0xE154;
inline constexpr char16_t bellRing = 0xE224;
inline constexpr char16_t batteryCharging = 0xE054;
// Distinct from settings at 0xE154: the digit is part of the name, as in gamepad2 and trash2.
inline constexpr char16_t settings2 = 0xE245;
inline constexpr char16_t copy = 0xE09E;

// The glyph as a one-character text.
QString glyph(char16_t codePoint);
// Every named glyph above, for the font check.
const std::vector<std::pair<const char*, char16_t>>& all();
// The glyph of a learning-content icon key (exact match); `shapes` for any other key.
char16_t contentIcon(const QString& key);

}  // namespace murvello::icons

namespace murvello::design {

// The named glyphs for QML: `Icons.arrowLeft` is the text to show in the icon font.
class Icons : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString arrowLeft READ arrowLeft CONSTANT)
    Q_PROPERTY(QString check READ check CONSTANT)
    Q_PROPERTY(QString lock READ lock CONSTANT)
    Q_PROPERTY(QString lockOpen READ lockOpen CONSTANT)
    Q_PROPERTY(QString eye READ eye CONSTANT)
    Q_PROPERTY(QString eyeOff READ eyeOff CONSTANT)
    Q_PROPERTY(QString cloudOff READ cloudOff CONSTANT)
    Q_PROPERTY(QString refreshCw READ refreshCw CONSTANT)
    Q_PROPERTY(QString shapes READ shapes CONSTANT)
    Q_PROPERTY(QString wind READ wind CONSTANT)
    Q_PROPERTY(QString house READ house CONSTANT)
    Q_PROPERTY(QString chartColumn READ chartColumn CONSTANT)
    Q_PROPERTY(QString listChecks READ listChecks CONSTANT)
    Q_PROPERTY(QString userRound READ userRound CONSTANT)
    Q_PROPERTY(QString bell READ bell CONSTANT)
    Q_PROPERTY(QString graduationCap READ graduationCap CONSTANT)
    Q_PROPERTY(QString gamepad2 READ gamepad2 CONSTANT)
    Q_PROPERTY(QString circleHelp READ circleHelp CONSTANT)
    Q_PROPERTY(QString accessibility READ accessibility CONSTANT)
    Q_PROPERTY(QString globeLock READ globeLock CONSTANT)
    Q_PROPERTY(QString layers READ layers CONSTANT)
    Q_PROPERTY(QString chartNoAxesColumn READ chartNoAxesColumn CONSTANT)
    Q_PROPERTY(QString shieldUser READ shieldUser CONSTANT)
    Q_PROPERTY(QString squareAsterisk READ squareAsterisk CONSTANT)
    Q_PROPERTY(QString clockAlert READ clockAlert CONSTANT)
    Q_PROPERTY(QString power READ power CONSTANT)
    Q_PROPERTY(QString funnelX READ funnelX CONSTANT)
    Q_PROPERTY(QString trash2 READ trash2 CONSTANT)
    Q_PROPERTY(QString fileX READ fileX CONSTANT)
    Q_PROPERTY(QString venetianMask READ venetianMask CONSTANT)
    Q_PROPERTY(QString dices READ dices CONSTANT)
    Q_PROPERTY(QString messagesSquare READ messagesSquare CONSTANT)
    Q_PROPERTY(QString monitorPlay READ monitorPlay CONSTANT)
    Q_PROPERTY(QString newspaper READ newspaper CONSTANT)
    Q_PROPERTY(QString info READ info CONSTANT)
    Q_PROPERTY(QString shield READ shield CONSTANT)
    Q_PROPERTY(QString shieldCheck READ shieldCheck CONSTANT)
    Q_PROPERTY(QString calculator READ calculator CONSTANT)
    Q_PROPERTY(QString bookOpenText READ bookOpenText CONSTANT)
    Q_PROPERTY(QString flaskConical READ flaskConical CONSTANT)
    Q_PROPERTY(QString languages READ languages CONSTANT)
    Q_PROPERTY(QString landmark READ landmark CONSTANT)
    Q_PROPERTY(QString globe READ globe CONSTANT)
    Q_PROPERTY(QString hash READ hash CONSTANT)
    Q_PROPERTY(QString caseSensitive READ caseSensitive CONSTANT)
    Q_PROPERTY(QString gitCompareArrows READ gitCompareArrows CONSTANT)
    Q_PROPERTY(QString trophy READ trophy CONSTANT)
    Q_PROPERTY(QString flame READ flame CONSTANT)
    Q_PROPERTY(QString brain READ brain CONSTANT)
    Q_PROPERTY(QString target READ target CONSTANT)
    Q_PROPERTY(QString moon READ moon CONSTANT)
    Q_PROPERTY(QString activity READ activity CONSTANT)
    Q_PROPERTY(QString lightbulb READ lightbulb CONSTANT)
    Q_PROPERTY(QString sparkles READ sparkles CONSTANT)
    Q_PROPERTY(QString timer READ timer CONSTANT)
    Q_PROPERTY(QString clock READ clock CONSTANT)
    Q_PROPERTY(QString repeat READ repeat CONSTANT)
    Q_PROPERTY(QString heartHandshake READ heartHandshake CONSTANT)
    Q_PROPERTY(QString circleCheck READ circleCheck CONSTANT)
    Q_PROPERTY(QString chevronRight READ chevronRight CONSTANT)
    Q_PROPERTY(QString arrowRight READ arrowRight CONSTANT)
    Q_PROPERTY(QString circleMinus READ circleMinus CONSTANT)
    Q_PROPERTY(QString circle READ circle CONSTANT)
    Q_PROPERTY(QString settings READ settings CONSTANT)
    Q_PROPERTY(QString bellRing READ bellRing CONSTANT)
    Q_PROPERTY(QString batteryCharging READ batteryCharging CONSTANT)
    Q_PROPERTY(QString settings2 READ settings2 CONSTANT)
    Q_PROPERTY(QString copy READ copy CONSTANT)
public:
    using QObject::QObject;
    // Converts the narrow constant to a QString on each call, so QML can bind a font family to it
    // without repeating the name.
    QString fontFamily() const { return QString::fromLatin1(icons::kFontFamily); }
    // The icons:: prefix is needed in this getter and those below: inside the class a plain
    // arrowLeft would name the member function and not the constant. Here 0xE048 goes to glyph()
    // and comes back as a text of length 1. A getter that names another icon's constant still
    // compiles and shows the wrong picture.
    QString arrowLeft() const { return icons::glyph(icons::arrowLeft); }
    QString check() const { return icons::glyph(icons::check); }
    QString lock() const { return icons::glyph(icons::lock); }
    QString lockOpen() const { return icons::glyph(icons::lockOpen); }
    QString eye() const { return icons::glyph(icons::eye); }
    QString eyeOff() const { return icons::glyph(icons::eyeOff); }
    QString cloudOff() const { return icons::glyph(icons::cloudOff); }
    QString refreshCw() const { return icons::glyph(icons::refreshCw); }
    // Gives the same text as contentIcon() does for an unknown key.
    QString shapes() const { return icons::glyph(icons::shapes); }
    QString wind() const { return icons::glyph(icons::wind); }
    QString house() const { return icons::glyph(icons::house); }
    QString chartColumn() const { return icons::glyph(icons::chartColumn); }
    QString listChecks() const { return icons::glyph(icons::listChecks); }
    QString userRound() const { return icons::glyph(icons::userRound); }
    QString bell() const { return icons::glyph(icons::bell); }
    QString graduationCap() const { return icons::glyph(icons::graduationCap); }
    QString gamepad2() const { return icons::glyph(icons::gamepad2); }
    QString circleHelp() const { return icons::glyph(icons::circleHelp); }
    QString accessibility() const { return icons::glyph(icons::accessibility); }
    QString globeLock() const { return icons::glyph(icons::globeLock); }
    QString layers() const { return icons::glyph(icons::layers); }
    QString chartNoAxesColumn() const { return icons::glyph(icons::chartNoAxesColumn); }
    QString shieldUser() const { return icons::glyph(icons::shieldUser); }
    QString squareAsterisk() const { return icons::glyph(icons::squareAsterisk); }
    QString clockAlert() const { return icons::glyph(icons::clockAlert); }
    QString power() const { return icons::glyph(icons::power); }
    QString funnelX() const { return icons::glyph(icons::funnelX); }
    QString trash2() const { return icons::glyph(icons::trash2); }
    QString fileX() const { return icons::glyph(icons::fileX); }
    QString venetianMask() const { return icons::glyph(icons::venetianMask); }
    QString dices() const { return icons::glyph(icons::dices); }
    QString messagesSquare() const { return icons::glyph(icons::messagesSquare); }
    QString monitorPlay() const { return icons::glyph(icons::monitorPlay); }
    QString newspaper() const { return icons::glyph(icons::newspaper); }
    QString info() const { return icons::glyph(icons::info); }
    QString shield() const { return icons::glyph(icons::shield); }
    QString shieldCheck() const { return icons::glyph(icons::shieldCheck); }
    QString calculator() const { return icons::glyph(icons::calculator); }
    QString bookOpenText() const { return icons::glyph(icons::bookOpenText); }
    QString flaskConical() const { return icons::glyph(icons::flaskConical); }
    QString languages() const { return icons::glyph(icons::languages); }
    QString landmark() const { return icons::glyph(icons::landmark); }
    QString globe() const { return icons::glyph(icons::globe); }
    QString hash() const { return icons::glyph(icons::hash); }
    QString caseSensitive() const { return icons::glyph(icons::caseSensitive); }
    QString gitCompareArrows() const { return icons::glyph(icons::gitCompareArrows); }
    QString trophy() const { return icons::glyph(icons::trophy); }
    QString flame() const { return icons::glyph(icons::flame); }
    QString brain() const { return icons::glyph(icons::brain); }
    QString target() const { return icons::glyph(icons::target); }
    QString moon() const { return icons::glyph(icons::moon); }
    QString activity() const { return icons::glyph(icons::activity); }
    QString lightbulb() const { return icons::glyph(icons::lightbulb); }
    QString sparkles() const { return icons::glyph(icons::sparkles); }
    QString timer() const { return icons::glyph(icons::timer); }
    QString clock() const { return icons::glyph(icons::clock); }
    QString repeat() const { return icons::glyph(icons::repeat); }
    QString heartHandshake() const { return icons::glyph(icons::heartHandshake); }
    QString circleCheck() const { return icons::glyph(icons::circleCheck); }
    QString chevronRight() const { return icons::glyph(icons::chevronRight); }
    QString arrowRight() const { return icons::glyph(icons::arrowRight); }
    QString circleMinus() const { return icons::glyph(icons::circleMinus); }
    QString circle() const { return icons::glyph(icons::circle); }
    QString settings() const { return icons::glyph(icons::settings); }
    QString bellRing() const { return icons::glyph(icons::bellRing); }
    QString batteryCharging() const { return icons::glyph(icons::batteryCharging); }
    QString settings2() const { return icons::glyph(icons::settings2); }
    // The getters end here: 68, in the same order as the 68 constants and the 68 rows of all().
    // Keeping that order makes a forgotten entry easy to spot, since the compiler does not compare
    // the lists.
    QString copy() const { return icons::glyph(icons::copy); }

    // Takes the hyphenated content keys and not the property names: "book-open-text" gives the
    // bookOpenText glyph, while "bookOpenText" matches no row and gives shapes. The text is never
    // empty, so a caller can draw it without a check.
    Q_INVOKABLE QString contentIcon(const QString& key) const;
    // Makes a text from a number that QML already holds, without looking it up in all() or in the
    // font. Pass values from 0 to 0xFFFF, as only the low 16 bits count: 57416, which is 0xE048,
    // gives the same text as arrowLeft, and so does 0x1E048.
    Q_INVOKABLE QString fromCodePoint(int codePoint) const;
};

}  // namespace murvello::design
