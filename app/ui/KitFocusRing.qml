import QtQuick
import Murvello

// The keyboard focus ring: a 2-wide outline 3 outside its control, drawn while
// the control shows keyboard focus.
Rectangle {
    id: ring
    objectName: "focusRing"
    property var theme: Design.theme
    property Item owner: parent
    property bool shown: owner !== null && owner.activeFocus

    anchors.fill: parent
    anchors.margins: -3
    z: 100
    visible: shown
    color: "transparent"
    border.width: 2
    border.color: theme.colors.focus
}
