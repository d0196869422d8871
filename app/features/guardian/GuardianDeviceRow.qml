import QtQuick
import Murvello

// One child device: avatar, the child's name, the model line and the presence.
Item {
    id: item
    property var theme: Design.theme
    property var row: ({})
    signal tapped()
    implicitHeight: 72
    // A button for the keyboard too: a Tab stop that Space, Enter and a
    // screen reader's press open.
    activeFocusOnTab: true
    Keys.onPressed: (event) => area.handleKey(event)
    Accessible.onPressAction: item.tapped()
    Accessible.role: Accessible.Button
    Accessible.name: (row.childName || "") + ". " + (row.modelLine || "") + ". " + (row.presence || "")

    Row {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 12
        GuardianDeviceAvatar {
            size: 44
            letter: item.row.letter || "?"
            online: !!item.row.online
        }
        Column {
            width: parent.width - 44 - 12 - 32
            anchors.verticalCenter: parent.verticalCenter
            KitText {
                width: parent.width
                text: item.row.childName || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                textStyle: item.theme.text.titleSmall
            }
            KitText {
                width: parent.width
                text: item.row.modelLine || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                textStyle: item.theme.text.bodySmall
            }
            KitText {
                width: parent.width
                text: item.row.presence || ""
                textFormat: Text.PlainText
                textStyle: item.theme.text.bodySmall.withColor(item.theme.pillTone(item.row.presenceTone || "neutral").content)
            }
        }
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: Icons.chevronRight
            color: item.theme.colors.textMuted
        }
    }
    KitPressArea { id: area; anchors.fill: parent; onActivated: item.tapped() }
}
