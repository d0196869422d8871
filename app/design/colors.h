/*
 * Holds the adult and the kid palette as value classes that QML reads through gadget properties.
 * MurvelloColors and KidColors share only the ThemeExtension base, which lets lerp() accept either
 * kind and return a blended set of its own class. light() and dark() give the two sets by const
 * reference, and lerp() is const, so blending leaves its sources alone. Gradients travel as
 * LinearGradientFill values made of GradientStop entries. A colour appears as a member, as a
 * Q_PROPERTY and in fields(), so these places have to change together.
 */
#pragma once

// Colour tokens of the adult and the kid screens. Components and screens name a
// token by its role; no value of these palettes is written anywhere else.

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QVariantList>

#include <cstddef>
#include <vector>

namespace murvello::design {

// What a theme can carry besides its type scale; interpolation towards an
// extension of another kind leaves the set unchanged.
class ThemeExtension {
public:
    // The virtual destructor makes the type polymorphic, which dynamic_cast needs to tell one kind
    // of extension from another. It also keeps the derived classes from being aggregates, so their
    // colours are assigned member by member and not from one brace list.
    virtual ~ThemeExtension() = default;
};

// 0xAARRGGBB to a colour.
QColor argb(quint32 value);
// The colour with its own opacity replaced by alpha (0..1).
QColor withAlpha(const QColor& color, double alpha);
// Per-channel linear interpolation, alpha included.
QColor lerpColor(const QColor& a, const QColor& b, double t);

struct GradientStop {
    // Q_GADGET ends in private access, so the public: after the properties is needed even in a
    // struct.
    Q_GADGET
    Q_PROPERTY(double position MEMBER position)
    Q_PROPERTY(QColor color MEMBER color)
public:
    double position = 0;
    QColor color;
    // Compares position as an exact double, so a stop at 0.1 + 0.2 differs from one at 0.3. QColor
    // also compares its colour spec: the same shade held as HSV and as RGB is unequal.
    bool operator==(const GradientStop&) const = default;
};

// A linear gradient over a box: start and end are fractions of its width and height.
struct LinearGradientFill {
    // In a box of 200 by 100 an end of (1, 0.5) lies at (200, 50), so one fill fits boxes of any
    // size. A default-built fill has both points at (0, 0) and no stops.
    Q_GADGET
    Q_PROPERTY(QPointF start MEMBER start)
    Q_PROPERTY(QPointF end MEMBER end)
    Q_PROPERTY(QVariantList stops READ stopList)
public:
    QPointF start;
    QPointF end;
    // QML sees this vector only through the read-only stops property, whose getter is stopList().
    std::vector<GradientStop> stops;

    QVariantList stopList() const;
    static LinearGradientFill diagonal(std::vector<GradientStop> stops);
    static LinearGradientFill horizontal(std::vector<GradientStop> stops);
};

// The properties are CONSTANT, so QML expects no change signal from them: altering a set that is
// already shown would leave its bindings stale. A new look has to come as another set, the way
// Design hands out a different theme object and emits themeChanged.
class MurvelloColors : public ThemeExtension {
    Q_GADGET
    Q_PROPERTY(QColor brand MEMBER brand CONSTANT)
    Q_PROPERTY(QColor onBrand MEMBER onBrand CONSTANT)
    Q_PROPERTY(QColor brandSoft MEMBER brandSoft CONSTANT)
    Q_PROPERTY(QColor onBrandSoft MEMBER onBrandSoft CONSTANT)
    Q_PROPERTY(QColor pulseStart MEMBER pulseStart CONSTANT)
    Q_PROPERTY(QColor pulseEnd MEMBER pulseEnd CONSTANT)
    Q_PROPERTY(QColor pulseAccent MEMBER pulseAccent CONSTANT)
    Q_PROPERTY(QColor ink MEMBER ink CONSTANT)
    Q_PROPERTY(QColor onInk MEMBER onInk CONSTANT)
    Q_PROPERTY(QColor positive MEMBER positive CONSTANT)
    Q_PROPERTY(QColor onPositive MEMBER onPositive CONSTANT)
    Q_PROPERTY(QColor positiveSoft MEMBER positiveSoft CONSTANT)
    Q_PROPERTY(QColor positiveText MEMBER positiveText CONSTANT)
    Q_PROPERTY(QColor caution MEMBER caution CONSTANT)
    Q_PROPERTY(QColor onCaution MEMBER onCaution CONSTANT)
    Q_PROPERTY(QColor cautionSoft MEMBER cautionSoft CONSTANT)
    Q_PROPERTY(QColor cautionText MEMBER cautionText CONSTANT)
    Q_PROPERTY(QColor critical MEMBER critical CONSTANT)
    Q_PROPERTY(QColor onCritical MEMBER onCritical CONSTANT)
    Q_PROPERTY(QColor criticalSoft MEMBER criticalSoft CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor surfaceAlt MEMBER surfaceAlt CONSTANT)
    Q_PROPERTY(QColor surfaceSunken MEMBER surfaceSunken CONSTANT)
    Q_PROPERTY(QColor textPrimary MEMBER textPrimary CONSTANT)
    Q_PROPERTY(QColor textStrong MEMBER textStrong CONSTANT)
    Q_PROPERTY(QColor textBody MEMBER textBody CONSTANT)
    Q_PROPERTY(QColor textMuted MEMBER textMuted CONSTANT)
    Q_PROPERTY(QColor textSubtle MEMBER textSubtle CONSTANT)
    Q_PROPERTY(QColor textFaint MEMBER textFaint CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(QColor borderStrong MEMBER borderStrong CONSTANT)
    Q_PROPERTY(QColor hairline MEMBER hairline CONSTANT)
    Q_PROPERTY(QColor focus MEMBER focus CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor inkFixed MEMBER inkFixed CONSTANT)
    Q_PROPERTY(QColor orbHighlight MEMBER orbHighlight CONSTANT)
    Q_PROPERTY(QColor slideInk MEMBER slideInk CONSTANT)
    Q_PROPERTY(QVariantList avatarPalette READ avatarPaletteList CONSTANT)
    Q_PROPERTY(QVariantList taskHues READ taskHuesList CONSTANT)
    Q_PROPERTY(murvello::design::LinearGradientFill pulseGradient READ pulseGradient CONSTANT)
    Q_PROPERTY(murvello::design::LinearGradientFill pulseGradientHorizontal READ pulseGradientHorizontal CONSTANT)
    Q_PROPERTY(murvello::design::LinearGradientFill pulseWash READ pulseWash CONSTANT)
public:
    // A default-built set holds 38 invalid QColor values, whose channels read as black, so each
    // member from here to slideInk needs a value before the set is used.
    QColor brand;
    QColor onBrand;
    QColor brandSoft;
    QColor onBrandSoft;
    QColor pulseStart;
    QColor pulseEnd;
    QColor pulseAccent;
    QColor ink;
    QColor onInk;
    QColor positive;
    QColor onPositive;
    QColor positiveSoft;
    QColor positiveText;
    QColor caution;
    QColor onCaution;
    QColor cautionSoft;
    QColor cautionText;
    QColor critical;
    QColor onCritical;
    QColor criticalSoft;
    QColor background;
    QColor surface;
    QColor surfaceAlt;
    QColor surfaceSunken;
    QColor textPrimary;
    QColor textStrong;
    QColor textBody;
    QColor textMuted;
    QColor textSubtle;
    QColor textFaint;
    QColor border;
    QColor borderStrong;
    QColor hairline;
    QColor focus;
    QColor scrim;
    QColor inkFixed;
    QColor orbHighlight;
    QColor slideInk;
    // The two lists are not among the 38 colours of fields(), so code that walks fields() alone
    // misses a difference in them. QML gets them as QVariantList through the getters at the end of
    // the class, while C++ keeps the typed lists.
    QList<QColor> avatarPalette;
    QList<QColor> taskHues;

    static const MurvelloColors& light();
    static const MurvelloColors& dark();

    // The base pointer admits either palette: light().lerp(&KidColors::light(), 0.5) stays the
    // light adult set, while an adult other is blended. At t = 0.25 a channel going from 100 to
    // 200 comes to 125.
    MurvelloColors lerp(const ThemeExtension* other, double t) const;
    static QList<QColor> lerpPalette(const QList<QColor>& a, const QList<QColor>& b, double t);

    LinearGradientFill pulseGradient() const;
    LinearGradientFill pulseGradientHorizontal() const;
    LinearGradientFill pulseWash() const;

    // The 38 colours in declaration order.
    std::vector<QColor> fields() const;
    bool operator==(const MurvelloColors& other) const;

    QVariantList avatarPaletteList() const;
    QVariantList taskHuesList() const;
};

class KidColors : public ThemeExtension {
    Q_GADGET
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor surfaceAlt MEMBER surfaceAlt CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(QColor hairline MEMBER hairline CONSTANT)
    Q_PROPERTY(QColor ink MEMBER ink CONSTANT)
    Q_PROPERTY(QColor inkSoft MEMBER inkSoft CONSTANT)
    Q_PROPERTY(QColor inkMuted MEMBER inkMuted CONSTANT)
    Q_PROPERTY(QColor inkFaint MEMBER inkFaint CONSTANT)
    Q_PROPERTY(QColor disabled MEMBER disabled CONSTANT)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor cyan MEMBER cyan CONSTANT)
    Q_PROPERTY(QColor sun MEMBER sun CONSTANT)
    Q_PROPERTY(QColor mint MEMBER mint CONSTANT)
    Q_PROPERTY(QColor orange MEMBER orange CONSTANT)
    Q_PROPERTY(QColor primarySoft MEMBER primarySoft CONSTANT)
    Q_PROPERTY(QColor primaryLine MEMBER primaryLine CONSTANT)
    Q_PROPERTY(QColor success MEMBER success CONSTANT)
    Q_PROPERTY(QColor successSoft MEMBER successSoft CONSTANT)
    Q_PROPERTY(QColor successLine MEMBER successLine CONSTANT)
    Q_PROPERTY(QColor warning MEMBER warning CONSTANT)
    Q_PROPERTY(QColor warningSoft MEMBER warningSoft CONSTANT)
    Q_PROPERTY(QColor warningLine MEMBER warningLine CONSTANT)
    Q_PROPERTY(QColor glass MEMBER glass CONSTANT)
    Q_PROPERTY(QColor onGradientSoft MEMBER onGradientSoft CONSTANT)
    Q_PROPERTY(QColor onGradientFaint MEMBER onGradientFaint CONSTANT)
    Q_PROPERTY(QColor onGradientMuted MEMBER onGradientMuted CONSTANT)
    Q_PROPERTY(murvello::design::LinearGradientFill primaryGradient READ primaryGradient CONSTANT)
    Q_PROPERTY(murvello::design::LinearGradientFill primaryGradientHorizontal READ primaryGradientHorizontal CONSTANT)
    Q_PROPERTY(murvello::design::LinearGradientFill heroGradient READ heroGradient CONSTANT)
    Q_PROPERTY(murvello::design::LinearGradientFill gamesGradient READ gamesGradient CONSTANT)
    Q_PROPERTY(murvello::design::LinearGradientFill coinGradient READ coinGradient CONSTANT)
public:
    // The members from here to onGradientMuted are the 28 entries of fields(), so a colour
    // inserted among them shifts the index of those after it: surface is 0, border 2,
    // onGradientMuted 27.
    QColor surface;
    QColor surfaceAlt;
    QColor border;
    QColor hairline;
    QColor ink;
    QColor inkSoft;
    QColor inkMuted;
    QColor inkFaint;
    QColor disabled;
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor cyan;
    QColor sun;
    QColor mint;
    QColor orange;
    QColor primarySoft;
    QColor primaryLine;
    QColor success;
    QColor successSoft;
    QColor successLine;
    QColor warning;
    QColor warningSoft;
    QColor warningLine;
    QColor glass;
    QColor onGradientSoft;
    QColor onGradientFaint;
    QColor onGradientMuted;

    static const KidColors& light();
    static const KidColors& dark();

    // Same contract as the adult lerp() with the kinds swapped: a MurvelloColors passed here
    // leaves the kid set unchanged.
    KidColors lerp(const ThemeExtension* other, double t) const;
    // The accent a content item names by key; exact match, primary otherwise.
    Q_INVOKABLE QColor tint(const QString& key) const;

    LinearGradientFill primaryGradient() const;
    LinearGradientFill primaryGradientHorizontal() const;
    LinearGradientFill heroGradient() const;
    LinearGradientFill gamesGradient() const;
    LinearGradientFill coinGradient() const;

    // The 28 colours in declaration order; equality and hashing use exactly these.
    std::vector<QColor> fields() const;
    // Equality and hash() draw on the same list, so equal sets hash alike, as hashed containers
    // require. A colour missing from fields() would let two different sets compare equal.
    bool operator==(const KidColors& other) const;
    std::size_t hash() const;
};

}  // namespace murvello::design

// Stands outside the namespace, with full names, because the macro specialises a template in Qt's
// own scope. It lets the values travel in a QVariant, for which they need their public default and
// copy constructors.
Q_DECLARE_METATYPE(murvello::design::MurvelloColors)
Q_DECLARE_METATYPE(murvello::design::KidColors)
Q_DECLARE_METATYPE(murvello::design::LinearGradientFill)
