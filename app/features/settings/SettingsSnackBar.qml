import QtQuick
import Murvello

// A plain snack bar of the settings pages, not kept after its time. A
// notification for a screen reader, which speaks each message as it shows.
Rectangle {
    id: snack
    property var theme: Design.theme
    property string text
    function show(message) {
        visible = false
        text = message
        // Nothing is said of an empty message.
        visible = message.length > 0
        hideTimer.restart()
    }
    visible: false
    z: 10
    Accessible.role: Accessible.Notification
    Accessible.name: text
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(parent.width - 40, label.implicitWidth + 40)
    height: label.implicitHeight + 28
    radius: 12
    color: theme.colors.ink
    KitText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, snack.parent ? snack.parent.width - 80 : 400)
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: snack.text
        textStyle: snack.theme.text.bodyMedium.withColor(snack.theme.colors.onInk)
        Accessible.ignored: true
    }
    Timer { id: hideTimer; interval: 4000; onTriggered: snack.visible = false }
}
