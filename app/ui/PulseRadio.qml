import QtQuick
import Murvello

// A 20 by 20 radio mark; the row that holds it takes the taps.
Rectangle {
    property var theme: Design.theme
    property bool selected: false

    width: 20
    height: 20
    radius: 10
    color: selected ? theme.colors.surface : "transparent"
    border.width: selected ? 6 : 1.5
    border.color: selected ? theme.colors.ink : theme.colors.borderStrong
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: selected
    Behavior on border.width { NumberAnimation { duration: Design.motion(150) } }
    Behavior on border.color { ColorAnimation { duration: Design.motion(150) } }
}
