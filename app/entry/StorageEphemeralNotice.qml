import QtQuick

// The strip that warns that nothing will be kept; no space at all otherwise.
Rectangle {
    id: notice
    property EntryPalette tokens: EntryPalette {}
    property bool shown: false
    property string text: ""
    objectName: "storageEphemeralNotice"
    visible: shown
    height: shown ? row.implicitHeight + 24 : 0
    color: tokens.cautionSoft

    Row {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top
                  leftMargin: 16; rightMargin: 16; topMargin: 12 }
        spacing: 10

        Text {
            id: glyph
            text: "\u26A0"
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: notice.tokens.cautionText
        }
        Text {
            objectName: "storageEphemeralNoticeText"
            width: row.width - glyph.width - row.spacing
            text: notice.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: notice.tokens.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: notice.tokens.cautionText
        }
    }
}
