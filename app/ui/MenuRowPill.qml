import QtQuick
import Murvello

// A dark stadium pill placed at the end of a menu row.
Rectangle {
    id: pill
    property var theme: Design.theme
    property string text

    implicitWidth: label.implicitWidth + 22
    implicitHeight: label.implicitHeight + 10
    radius: height / 2
    color: theme.colors.ink
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    KitText {
        id: label
        anchors.centerIn: parent
        text: pill.text
        textStyle: pill.theme.text.labelSmall.withWeight(700).withColor(pill.theme.colors.onInk)
    }
}
