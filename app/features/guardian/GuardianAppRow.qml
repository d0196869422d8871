import QtQuick
import Murvello

// One app of the ranking (or the others): avatar, name, category, share bar, time and opens.
Column {
    id: item
    property var theme: Design.theme
    property var row: ({})
    property bool first: false
    Accessible.role: Accessible.StaticText
    Accessible.name: (row.label || "") + ", " + (row.time || "") + ", " + (row.opens || "")

    PulseDivider { visible: !item.first; width: parent.width }
    Item {
        width: parent.width
        height: 60
        Row {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            spacing: 12
            Item {
                width: 36; height: 36
                AppLetterAvatar {
                    visible: !item.row.others
                    size: 36
                    label: item.row.label || ""
                    identifier: item.row.package || ""
                }
                Rectangle {
                    visible: !!item.row.others
                    anchors.fill: parent
                    radius: 10
                    color: item.theme.colors.surfaceSunken
                    KitIcon { anchors.centerIn: parent; glyph: Icons.layers; color: item.theme.colors.textMuted }
                }
            }
            Column {
                width: parent.width - 36 - 12 - 84 - 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Row {
                    spacing: 6
                    width: parent.width
                    KitText {
                        width: Math.min(implicitWidth, parent.width - tag.width - 6)
                        text: item.row.label || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textStyle: item.theme.text.labelLarge
                    }
                    StatePill { id: tag; visible: (item.row.category || "") !== ""; label: item.row.category || "" }
                }
                PulseProgressBar { width: parent.width; value: item.row.share || 0; barHeight: 4 }
            }
            Column {
                width: 84
                anchors.verticalCenter: parent.verticalCenter
                KitText { anchors.right: parent.right; text: item.row.time || ""; textStyle: item.theme.text.labelLarge }
                KitText { anchors.right: parent.right; text: item.row.opens || ""; textStyle: item.theme.text.bodySmall }
            }
        }
    }
}
