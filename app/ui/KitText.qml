import QtQuick
import Murvello

// A text in one style of the type scale. Plain text always: texts from data must
// never be read as markup. Strikeout and letter spacing come with the style
// (textStyle.withStrikeout(..), .withLetterSpacing(..)): setting one field of
// `font` here would replace the whole font, and the text would lose its
// family, size and weight.
Text {
    property var textStyle: Design.theme.text.bodyMedium

    font: textStyle.font
    color: textStyle.color
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(textStyle.lineHeight)
    textFormat: Text.PlainText
    verticalAlignment: Text.AlignVCenter
    // Qt Quick leaves a bare text out of the accessibility tree.
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Behavior on color { ColorAnimation { duration: Design.motion(150) } }
}
