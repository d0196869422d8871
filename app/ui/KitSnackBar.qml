import QtQuick
import Murvello

// The window's snack bar over a SnackMessenger: each message shows anew (a
// notification shown is what a screen reader speaks) and hides after four seconds.
Rectangle {
    id: snack
    property var theme: Design.theme
    property var messenger: null
    readonly property string text: messenger ? messenger.text : ""

    Connections {
        target: snack.messenger
        // An emptied message hides it: nothing is said of a message removed.
        function onChanged() {
            snack.visible = false
            // (Read from the messenger: this handler may run before the binding of `text`.)
            snack.visible = snack.messenger.text.length > 0
            hideTimer.restart()
        }
        function onHidden() { snack.visible = false }
    }

    visible: false
    Accessible.role: Accessible.Notification
    Accessible.name: text
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: Math.min((parent ? parent.width : 400) - 40, label.implicitWidth + 40)
    height: label.implicitHeight + 28
    radius: 12
    color: theme.colors.ink
    z: 100
    KitText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, (snack.parent ? snack.parent.width : 400) - 80)
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: snack.text
        textStyle: snack.theme.text.bodyMedium.withColor(snack.theme.colors.onInk)
        Accessible.ignored: true
    }
    Timer { id: hideTimer; interval: 4000; onTriggered: snack.visible = false }
}
