import QtQuick
import Murvello

// A status block under the rail: a tone dot, a title and a detail.
Rectangle {
    id: box
    property var theme: Design.theme
    property string title
    property string detail
    property string tone: "neutral"  // "positive", "caution"; any other reads as neutral
    readonly property var c: theme.colors
    readonly property color dot: tone === "positive" ? c.positive : tone === "caution" ? c.caution : c.textFaint
    implicitHeight: column.implicitHeight + 24
    radius: 14
    color: tone === "positive" ? c.positiveSoft : tone === "caution" ? c.cautionSoft : c.surfaceAlt
    border.width: 1
    border.color: tone === "positive" ? theme.withAlpha(c.positive, 0.25)
                 : tone === "caution" ? theme.withAlpha(c.caution, 0.25) : c.border

    Accessible.role: Accessible.StaticText
    Accessible.name: title + ". " + detail

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top
                  leftMargin: 14; rightMargin: 14; topMargin: 12 }
        spacing: 4

        Row {
            width: parent.width
            spacing: 8
            Rectangle {
                width: 8; height: 8; radius: 4
                anchors.verticalCenter: parent.verticalCenter
                color: box.dot
            }
            KitText {
                objectName: "railStatusTitle"
                width: parent.width - 16
                elide: Text.ElideRight
                maximumLineCount: 1
                textStyle: box.theme.text.labelSmall.withSize(13).withWeight(700).withColor(
                               box.tone === "positive" ? box.c.positiveText
                               : box.tone === "caution" ? box.c.cautionText : box.c.textMuted)
                text: box.title
                Accessible.ignored: true
            }
        }
        Text {
            objectName: "railStatusDetail"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: box.theme.text.labelSmall.font
            color: box.c.textSubtle
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.45
            text: box.detail
            Accessible.ignored: true
        }
    }
}
