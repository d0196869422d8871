import QtQuick
import Murvello

// One entry of today's activity: its time, a toned dot, the title and the
// subtitle, read as one node.
Item {
    id: row
    objectName: "home-activity-row"
    property var theme: Design.theme
    property string time
    property string title
    property string subtitle
    property string tone: "brand"
    implicitHeight: Math.max(40, texts.implicitHeight + 12)
    Accessible.role: Accessible.StaticText
    Accessible.name: [time, title, subtitle].filter((part) => part !== "").join(", ")

    KitText {
        id: clock
        width: 44
        y: 6
        text: row.time
        textStyle: row.theme.mono(row.theme.colors.textMuted, 12, 500)
        Accessible.ignored: true
    }
    Rectangle {
        x: 48
        y: 6 + (clock.implicitHeight - height) / 2
        width: 7
        height: 7
        radius: 3.5
        color: row.tone === "positive" ? row.theme.colors.positive
             : row.tone === "muted" ? row.theme.colors.textMuted : row.theme.colors.brand
    }
    Column {
        id: texts
        x: 66
        y: 6
        width: parent.width - x
        KitText {
            objectName: "homeActivityTitle"
            width: parent.width
            wrapMode: Text.WordWrap
            text: row.title
            textStyle: row.theme.text.titleSmall.withColor(row.theme.colors.textPrimary)
            Accessible.ignored: true
        }
        KitText {
            objectName: "homeActivitySubtitle"
            visible: row.subtitle !== ""
            width: parent.width
            wrapMode: Text.WordWrap
            text: row.subtitle
            textStyle: row.theme.text.bodySmall.withColor(row.theme.colors.textMuted)
            Accessible.ignored: true
        }
    }
}
