import QtQuick
import Murvello

// One line of the activity list: time, a tone dot, the title and its meta line.
Item {
    id: item
    objectName: "guardian-activity-row"
    property var theme: Design.theme
    property var row: ({})
    property bool wide: false
    implicitHeight: Math.max(body.implicitHeight, 24) + 12
    Accessible.role: Accessible.StaticText
    Accessible.name: (row.time || "") + " " + (row.title || "") + (row.meta ? ". " + row.meta : "")

    KitText {
        id: time
        width: item.wide ? 76 : 48
        y: 6
        text: item.row.time || ""
        textStyle: item.theme.monoKicker.withColor(item.theme.colors.textMuted)
    }
    Rectangle {
        objectName: "guardian-activity-dot"
        x: time.width + 4
        y: 12
        width: 8; height: 8; radius: 4
        color: item.row.tone === "positive" ? item.theme.colors.positive
             : item.row.tone === "caution" ? item.theme.colors.caution : item.theme.colors.brand
    }
    Column {
        id: body
        x: time.width + 20
        y: 6
        width: item.width - x
        KitText {
            width: parent.width
            text: item.row.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            textStyle: item.theme.text.bodyMedium.withWeight(Font.Bold)
        }
        KitText {
            visible: (item.row.meta || "") !== ""
            width: parent.width
            text: item.row.meta || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            textStyle: item.theme.text.bodySmall
        }
    }
}
