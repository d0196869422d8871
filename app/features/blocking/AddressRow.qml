import QtQuick
import Murvello

// One blocked address: its host, "exact address only" for a pattern without
// subdomains, and the remove button.
Item {
    id: row
    property var theme: Design.theme
    property string host
    property bool exact: false
    property string removeTip
    // Room for the credit pill and spend button of the address.
    property alias extras: extrasRow.data
    signal removeRequested()

    implicitHeight: Math.max(56, texts.implicitHeight + 20)

    KitIcon {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        glyph: Icons.globe
        size: 20
        color: row.theme.colors.textMuted
    }
    Column {
        id: texts
        anchors.left: icon.right
        anchors.leftMargin: 14
        anchors.right: extrasRow.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        KitText {
            objectName: "addressHost"
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            text: row.host
            textFormat: Text.PlainText
            textStyle: row.theme.text.titleSmall
        }
        KitText {
            objectName: "addressExact"
            visible: row.exact
            text: L10n.s.blockingExactOnly
            textStyle: row.theme.text.bodySmall.withColor(row.theme.colors.textMuted)
        }
    }
    Row {
        id: extrasRow
        anchors.right: remove.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
    }
    KitIconButton {
        id: remove
        objectName: "addressRemove"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        glyph: Icons.trash2
        glyphSize: 20
        tooltip: row.removeTip
        pressAction: () => row.removeRequested()
    }
}
