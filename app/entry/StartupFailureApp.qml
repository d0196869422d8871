import QtQuick
import Murvello

// Shown alone when the app could not compose its services even over an
// in-memory database. Portuguese only; no controls besides the window's own.
Rectangle {
    id: root
    objectName: "startupFailureApp"
    readonly property var colors: Design.theme.colors
    color: colors.background

    PulseTitleBar {
        id: titleBar
        width: parent.width
    }

    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: titleBar.height / 2
        width: Math.min(parent.width - 48, 520)
        spacing: 12

        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: String.fromCodePoint(0xE0AD)
            size: 48
            color: root.colors.critical
        }
        KitText {
            objectName: "failureTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
            textStyle: Design.theme.text.titleLarge
            text: AppContext.appShell.failureTitle
        }
        KitText {
            objectName: "failureBody"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
            textStyle: Design.theme.text.bodyMedium
            text: AppContext.appShell.failureBody
        }
        KitText {
            objectName: "failureError"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
            textStyle: Design.theme.text.bodySmall
            color: root.colors.textSubtle
            text: AppContext.appShell.failureError
        }
    }

    WindowResizeFrame {}
}
