/*
 * Checks field validators, the moment a field shows their messages, a ring's gradient stops and
 * the light theme's tone colours. The validators take a text table and the typed text, and return
 * nothing for a pass or the message to show. FieldValidation then runs such validators through
 * edits, focus loss and explicit validation, where the order of calls decides what is shown. The
 * tests share just the two constant text tables and build their other objects themselves.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "design/theme.h"
#include "ui/field_validation.h"
#include "ui/pulse_ring.h"
#include "ui/validators.h"

namespace kit_validation_test {

using namespace murvello;
using namespace murvello::ui;

namespace {
const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsPt kPt;
}  // namespace

TEST(KitValidators, PinInOrderOfChecks) {
    struct Case {
        const char* text;
        const char* en;  // null: passes
    };
    // "12a456" and "12 3456" have six and seven characters, lengths the PIN rule accepts, so the
    // digit check alone can refuse them.
    const Case cases[] = {
        {"", "Fill in this field."},
        {"12a456", "Use numbers only."},
        {"12 3456", "Use numbers only."},
        {"١٢٣٤٥٦", "Use numbers only."},  // Arabic-Indic digits are not ASCII digits
        {"12345", "The PIN must be 6 to 8 digits long."},
        {"123456789", "The PIN must be 6 to 8 digits long."},
        {"123456", nullptr},
        {"12345678", nullptr},
    };
    for (const Case& c : cases) {
        // Decoding as UTF-8 matters for the Arabic-Indic row: its digits take two bytes each, and
        // must arrive as six characters.
        const ValidationResult result = validatePin(kEn, QString::fromUtf8(c.text));
        if (c.en == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.text;
        } else {
            // An empty optional compares unequal to a string, so a validator that passes by
            // mistake fails here without being dereferenced.
            EXPECT_EQ(result, QString::fromUtf8(c.en)) << c.text;
        }
    }
    EXPECT_EQ(validatePin(kPt, "12345"), "O PIN precisa ter de 6 a 8 dígitos.");
    // An empty repetition also differs from the PIN, yet it is reported as missing: the empty
    // check comes before the comparison.
    EXPECT_EQ(validatePinConfirm(kPt, "", "123456"), "Preencha este campo.");
    EXPECT_EQ(validatePinConfirm(kEn, "123457", "123456"), "Both fields must match.");
    // The repetition passes when it equals the new PIN, even an invalid one.
    EXPECT_EQ(validatePinConfirm(kEn, "12", "12"), std::nullopt);
    EXPECT_EQ(requiredField(kPt, ""), "Preencha este campo.");
    EXPECT_EQ(requiredField(kPt, "x"), std::nullopt);
}

TEST(KitFieldValidation, CleanFieldStaysCleanWhileTypingAndValidatesOnFocusLoss) {
    FieldValidation field;
    field.setValidator([](const QString& text) { return validatePin(kEn, text); });
    QSignalSpy shown(&field, &FieldValidation::shownErrorChanged);
    // "1" already breaks the length rule, but a field with no error showing stays quiet during
    // typing and emits no signal.
    field.textEdited("1");
    field.textEdited("12");
    EXPECT_EQ(field.shownError(), "");
    EXPECT_EQ(shown.count(), 0);
    field.focusLost("12");
    EXPECT_EQ(field.shownError(), "The PIN must be 6 to 8 digits long.");
    // Re-validates while an error is shown: the message follows the text ...
    field.textEdited("12a");
    // "12a" is both too short and not numeric; the digit check runs first, so its message wins.
    EXPECT_EQ(field.shownError(), "Use numbers only.");
    // ... and clears on the first keystroke that makes it valid.
    field.textEdited("123456");
    EXPECT_EQ(field.shownError(), "");
    // Once clean, typing does not validate again.
    field.textEdited("1");
    EXPECT_EQ(field.shownError(), "");
    // An explicit validate call shows the message without waiting for focus loss, and returns
    // whether the text passed.
    EXPECT_FALSE(field.validate(""));
    EXPECT_EQ(field.shownError(), "Fill in this field.");
    EXPECT_TRUE(field.validate("123456"));
}

TEST(KitFieldValidation, CallerErrorTakesPrecedence) {
    FieldValidation field;
    field.setValidator([](const QString& text) { return requiredField(kEn, text); });
    field.setErrorText("Wrong PIN.");
    // The result is the validator's verdict alone: the caller's error hides its message but does
    // not turn a pass into a failure.
    EXPECT_TRUE(field.validate("123456"));
    EXPECT_EQ(field.shownError(), "Wrong PIN.");
    EXPECT_FALSE(field.validate(""));
    EXPECT_EQ(field.shownError(), "Wrong PIN.");
    // An empty text withdraws the caller's error and uncovers the failure kept from the validate
    // call just before.
    field.setErrorText("");
    EXPECT_EQ(field.shownError(), "Fill in this field.");
}

TEST(KitFieldValidation, NoValidatorAlwaysPasses) {
    FieldValidation field;
    EXPECT_TRUE(field.validate(""));
    EXPECT_EQ(field.shownError(), "");
}

TEST(KitRing, SweepStopsFollowTheProgress) {
    // Channels run from 0 to 255, so these are three nearly black colours; they need only be
    // distinct for the comparisons.
    const QColor a(1, 0, 0), b(0, 1, 0), c(0, 0, 1);
    auto stops = ringSweepStops(1.0, a, b, c);
    // Stops the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(stops.size(), 4u);
    EXPECT_DOUBLE_EQ(stops[0].position, 0.0);
    EXPECT_EQ(stops[0].color, a);
    EXPECT_DOUBLE_EQ(stops[1].position, 0.795);
    EXPECT_EQ(stops[1].color, b);
    EXPECT_DOUBLE_EQ(stops[2].position, 1.0);
    EXPECT_EQ(stops[2].color, c);
    // Progress above 1 is clamped, so the third stop stays at 1.0.
    stops = ringSweepStops(1.5, a, b, c);
    EXPECT_DOUBLE_EQ(stops[2].position, 1.0);
    stops = ringSweepStops(0.5, a, b, c);
    // The middle stop scales with the progress: 0.795 * 0.5 = 0.3975, while the next stop sits at
    // the progress itself.
    EXPECT_DOUBLE_EQ(stops[1].position, 0.3975);
    EXPECT_DOUBLE_EQ(stops[2].position, 0.5);
}

TEST(KitTones, PillAndNoteColours) {
    design::MurvelloTheme light(design::MurvelloTheme::Kind::light);
    const auto& c = light.colors();
    const QVariantMap positive = light.pillTone("positive");
    EXPECT_EQ(positive.value("fill").value<QColor>(), c.positiveSoft);
    EXPECT_EQ(positive.value("content").value<QColor>(), c.positiveText);
    // The border is derived from the full-strength colour at 30% opacity, not from the soft fill.
    EXPECT_EQ(positive.value("border").value<QColor>(), design::withAlpha(c.positive, 0.3));
    EXPECT_EQ(light.pillTone("brand").value("content").value<QColor>(), c.textPrimary);
    EXPECT_EQ(light.pillTone("odd").value("fill").value<QColor>(), c.surfaceAlt);
    EXPECT_EQ(light.noteTone("neutral").value("icon").value<QColor>(), c.brand);
    EXPECT_EQ(light.noteTone("caution").value("border").value<QColor>(), design::withAlpha(c.caution, 0.25));
}

}  // namespace kit_validation_test
