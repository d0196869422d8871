import QtQuick

// Shown alone when the app could not compose its services even over an
// in-memory database. Portuguese only; no controls besides the window's own.
Rectangle {
    id: root
    objectName: "startupFailureApp"
    property EntryPalette tokens: EntryPalette {}
    color: tokens.background

    TitleBar {
        id: titleBar
        width: parent.width
    }

    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: titleBar.height / 2
        width: Math.min(parent.width - 48, 520)
        spacing: 12

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\u26A0"
            textFormat: Text.PlainText
            font.pixelSize: 48
            color: root.tokens.critical
        }
        Text {
            objectName: "failureTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: appShell.failureTitle
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: root.tokens.fontFamily
            font.pixelSize: 22
            font.weight: Font.Bold
            color: root.tokens.textPrimary
        }
        Text {
            objectName: "failureBody"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: appShell.failureBody
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: root.tokens.fontFamily
            font.pixelSize: 15
            color: root.tokens.textPrimary
        }
        Text {
            objectName: "failureError"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: appShell.failureError
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.textSubtle
        }
    }
}
