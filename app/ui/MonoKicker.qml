import QtQuick
import Murvello

// A small mono label; callers pass upper-case texts.
KitText {
    property var theme: Design.theme
    property var kickerColor: undefined
    property string semanticsLabel
    textStyle: kickerColor !== undefined ? theme.monoKicker.withColor(kickerColor) : theme.monoKicker
    Accessible.role: Accessible.StaticText
    Accessible.name: semanticsLabel.length > 0 ? semanticsLabel : text
}
