import QtQuick
import Murvello

// Warns that nothing will be kept, that the data found at start was damaged
// and set aside, or that it shows but cannot be saved; takes no space at all
// when not shown.
Rectangle {
    id: notice
    property bool shown: false
    property bool damaged: false
    property bool readOnly: false
    readonly property var colors: Design.theme.colors
    objectName: "storageEphemeralNotice"
    visible: shown
    height: shown ? row.implicitHeight + 24 : 0
    color: colors.cautionSoft

    Row {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top
                  leftMargin: 16; rightMargin: 16; topMargin: 12 }
        spacing: 10

        KitIcon {
            id: glyph
            glyph: String.fromCodePoint(0xE193)
            size: 16
            color: notice.colors.cautionText
        }
        KitText {
            objectName: "storageEphemeralNoticeText"
            width: row.width - glyph.width - row.spacing
            textStyle: Design.theme.text.labelSmall
            color: notice.colors.cautionText
            wrapMode: Text.WordWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
            text: notice.damaged ? L10n.s.appStorageDamagedNotice
                                 : notice.readOnly ? L10n.s.appStorageReadOnlyNotice
                                                   : L10n.s.appStorageEphemeralNotice
        }
    }
}
