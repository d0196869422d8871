import QtQuick

// The root screen: the title bar above every page, then the app-wide layers,
// then the routed page (an empty box until the router produces one).
Rectangle {
    id: root
    objectName: "murvelloApp"
    property EntryPalette tokens: EntryPalette {}
    color: tokens.background

    Column {
        id: layers
        anchors.fill: parent

        TitleBar {
            id: titleBar
            width: parent.width
        }

        StorageEphemeralNotice {
            id: storageNotice
            width: parent.width
            shown: appShell.storageEphemeral
            text: appShell.storageNotice
        }

        Text {
            id: pendingNotice
            objectName: "pendingServicesNotice"
            width: parent.width
            visible: text.length > 0
            leftPadding: 16
            rightPadding: 16
            topPadding: 6
            bottomPadding: 6
            text: appShell.pendingNotice
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: root.tokens.fontFamily
            font.pixelSize: 11
            color: root.tokens.textSubtle
        }

        Item {
            id: page
            objectName: "routedPage"
            width: parent.width
            height: layers.height - titleBar.height - storageNotice.height
                    - (pendingNotice.visible ? pendingNotice.height : 0)
        }
    }
}
