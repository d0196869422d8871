import QtQuick
import Murvello

// One alert: the icon in a rounded square, title and subtitle; unread lines
// take their tone's colours, a bolder title and a dot.
Item {
    id: item
    property var theme: Design.theme
    property var line: ({})
    signal tapped()
    readonly property var tone: theme.pillTone(line.tone || "neutral")
    implicitHeight: Math.max(text.implicitHeight, 40) + 16
    Accessible.role: line.tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: (line.title || "") + ". " + (line.subtitle || "")

    Rectangle {
        id: square
        y: 8
        width: 40; height: 40; radius: 12
        color: item.line.unread ? item.tone.fill : item.theme.colors.surfaceSunken
        KitIcon {
            anchors.centerIn: parent
            glyph: item.line.icon || ""
            color: item.line.unread ? item.tone.content : item.theme.colors.textMuted
        }
    }
    Column {
        id: text
        x: 52
        y: 8
        width: item.width - 52 - 20
        KitText {
            objectName: "guardianFeedTitle"
            width: parent.width
            text: item.line.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            textStyle: item.theme.text.bodyMedium.withWeight(item.line.unread ? Font.ExtraBold : Font.DemiBold)
        }
        KitText {
            objectName: "guardianFeedSubtitle"
            width: parent.width
            text: item.line.subtitle || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            textStyle: item.theme.text.bodySmall
        }
    }
    Rectangle {
        visible: !!item.line.unread
        anchors.right: parent.right
        y: 24
        width: 8; height: 8; radius: 4
        color: item.theme.colors.brand
    }
    KitPressArea { anchors.fill: parent; enabled: !!item.line.tappable; onActivated: item.tapped() }
}
