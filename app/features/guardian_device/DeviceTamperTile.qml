import QtQuick
import Murvello

// One tamper record: its kind's icon and label, when it happened, and "Mark as
// seen" until it is acknowledged, then when it was.
Item {
    id: tile
    property var theme: Design.theme
    property var record: ({})
    property var markAction: null
    readonly property bool acknowledged: !!record.acknowledged
    implicitHeight: Math.max(64, content.implicitHeight + 20)

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: tile.theme.colors.surface
        border.width: 1
        border.color: tile.theme.colors.border
    }
    Row {
        id: content
        x: 14
        width: parent.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        KitIcon {
            objectName: "tamperIcon"
            anchors.verticalCenter: parent.verticalCenter
            glyph: tile.record.icon || ""
            size: 22
            color: tile.acknowledged ? tile.theme.colors.textMuted : tile.theme.colors.caution
        }
        Column {
            width: parent.width - 34 - (mark.visible ? mark.width + 12 : 0)
            anchors.verticalCenter: parent.verticalCenter
            KitText {
                objectName: "tamperLabel"
                width: parent.width
                text: tile.record.label || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                textStyle: tile.theme.text.titleSmall
            }
            KitText {
                objectName: "tamperTime"
                width: parent.width
                text: tile.record.time || ""
                textStyle: tile.theme.text.bodySmall.withColor(tile.theme.colors.textBody)
            }
            Row {
                visible: tile.acknowledged
                spacing: 4
                KitIcon { glyph: Icons.check; size: 14; color: tile.theme.colors.textMuted
                          anchors.verticalCenter: parent.verticalCenter }
                KitText {
                    objectName: "tamperSeen"
                    text: tile.record.seenText || ""
                    textStyle: tile.theme.text.labelSmall.withColor(tile.theme.colors.textMuted)
                }
            }
        }
        PulseTextAction {
            id: mark
            objectName: "tamperMarkSeen"
            visible: !tile.acknowledged
            width: implicitWidth
            anchors.verticalCenter: parent.verticalCenter
            label: L10n.s.guardianDeviceMarkSeen
            Accessible.name: tile.record.markName || label
            pressAction: tile.markAction
        }
    }
}
