import QtQuick
import Murvello

// A short message at the bottom of a kid screen that does not persist; a
// notification, so a screen reader speaks each message as it shows.
Rectangle {
    id: snack
    objectName: "kidSnackBar"
    property var kidTheme: Design.kidTheme
    property string text
    function show(message) {
        visible = false
        text = message
        visible = true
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
    color: kidTheme.kidColors.ink
    KitText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, snack.parent.width - 80)
        wrapMode: Text.WordWrap
        text: snack.text
        textStyle: snack.kidTheme.text.bodyMedium.withColor(snack.kidTheme.kidColors.surface)
        Accessible.ignored: true
    }
    Timer { id: hideTimer; interval: 4000; onTriggered: snack.visible = false }
}
