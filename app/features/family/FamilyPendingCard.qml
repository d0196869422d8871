import QtQuick
import Murvello

// A member still without a device: who, what happens next, and the member's status.
PulseCard {
    id: root
    property var card: ({})

    Row {
        width: parent.width
        spacing: 12
        Rectangle {
            width: 44
            height: 44
            radius: 22
            color: root.theme.colors.surfaceSunken
            Accessible.ignored: true
            KitIcon {
                anchors.centerIn: parent
                glyph: Icons.userRound
                size: 20
                color: root.theme.colors.textMuted
            }
        }
        Column {
            width: parent.width - 44 - 12 - pill.width - 12
            anchors.verticalCenter: parent.verticalCenter
            KitText {
                objectName: "familyPendingName"
                width: parent.width
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: root.card.name || ""
                textStyle: root.theme.text.titleSmall
            }
            KitText {
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.familyPendingLine
                textStyle: root.theme.text.bodySmall.withColor(root.theme.colors.textMuted)
            }
        }
        StatePill {
            id: pill
            objectName: "familyPendingPill"
            anchors.verticalCenter: parent.verticalCenter
            label: root.card.pill || ""
            tone: "neutral"
        }
    }
}
