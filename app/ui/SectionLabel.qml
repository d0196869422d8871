import QtQuick
import Murvello

// A small spaced-out label over a group; callers pass it in upper case.
KitText {
    property var theme: Design.theme
    textStyle: theme.text.labelSmall.withWeight(700).withColor(theme.colors.brand).withLetterSpacing(1.68)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
