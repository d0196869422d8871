import QtQuick
import Murvello

// A credit running now: what it opened and how long it stays open.
Item {
    id: row
    objectName: "homeCreditRow"
    property var theme: Design.theme
    property string target
    property string countdown
    property string semantics
    implicitHeight: Math.max(48, texts.implicitHeight + 16)
    Accessible.role: Accessible.StaticText
    Accessible.name: semantics

    Row {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 12
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: Icons.lockOpen
            size: 20
            color: row.theme.colors.brand
            Accessible.ignored: true
        }
        Column {
            id: texts
            width: parent.width - 32 - remaining.implicitWidth - 12
            anchors.verticalCenter: parent.verticalCenter
            KitText {
                width: parent.width
                elide: Text.ElideRight
                maximumLineCount: 1
                text: row.target
                textStyle: row.theme.text.titleSmall.withColor(row.theme.colors.textPrimary)
                Accessible.ignored: true
            }
            KitText {
                text: L10n.s.homeCreditSubtitle
                textStyle: row.theme.text.bodySmall.withColor(row.theme.colors.textMuted)
                Accessible.ignored: true
            }
        }
        KitText {
            id: remaining
            objectName: "homeCreditCountdown"
            anchors.verticalCenter: parent.verticalCenter
            text: row.countdown
            textStyle: row.theme.mono(row.theme.colors.textPrimary, 15, 600)
            Accessible.ignored: true
        }
    }
}
