import QtQuick
import Murvello

// A plain snack bar that does not persist, at the foot of its parent. A
// notification for a screen reader, which speaks each message as it shows.
Rectangle {
    id: snack
    property var theme: Design.theme
    property string text
    function show(message) {
        visible = false
        text = message
        visible = true
        hideTimer.restart()
    }
    visible: false
    z: 100
    Accessible.role: Accessible.Notification
    Accessible.name: text
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: Math.min((parent ? parent.width : 400) - 40, label.implicitWidth + 40)
    height: label.implicitHeight + 28
    radius: 12
    color: theme.colors.ink
    KitText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, snack.parent ? snack.parent.width - 80 : 320)
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: snack.text
        textStyle: snack.theme.text.bodyMedium.withColor(snack.theme.colors.onInk)
        Accessible.ignored: true
    }
    Timer { id: hideTimer; interval: 4000; onTriggered: snack.visible = false }
}
