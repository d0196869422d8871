import QtQuick
import Murvello

// An outlined button with a small label above a time.
Rectangle {
    id: button
    property var theme: Design.theme
    property string label
    property string time
    property string tooltip
    property string semantics
    signal pressed()

    implicitHeight: 56
    radius: 12
    color: "transparent"
    border.width: 1
    border.color: theme.colors.border
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: semantics
    Accessible.onPressAction: button.pressed()
    Keys.onPressed: (event) => press.handleKey(event)

    KitPressArea {
        id: press
        onActivated: button.pressed()
    }
    KitToolTip { text: button.tooltip; visible: press.containsMouse }
    Column {
        anchors.centerIn: parent
        KitText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.label
            textStyle: button.theme.text.labelSmall.withColor(button.theme.colors.textMuted)
            Accessible.ignored: true
        }
        KitText {
            objectName: "timeText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.time
            textStyle: button.theme.text.titleMedium
            Accessible.ignored: true
        }
    }
}
