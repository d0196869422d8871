import QtQuick
import Murvello

// A full-width rounded notice: icon, optional title, message; warning tones on request.
Rectangle {
    id: notice
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string glyph: Icons.info
    property string title
    property string message
    property bool warning: false

    implicitHeight: row.implicitHeight + 32
    radius: 20
    color: warning ? k.warningSoft : k.surfaceAlt
    border.width: 2
    border.color: warning ? k.warningLine : k.border
    Accessible.role: Accessible.StaticText
    Accessible.name: title.length > 0 ? title + ". " + message : message

    Row {
        id: row
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12
        KitIcon {
            glyph: notice.glyph
            color: notice.warning ? notice.k.warning : notice.k.inkSoft
        }
        Column {
            width: parent.width - 32
            spacing: 4
            KidText {
                visible: notice.title.length > 0
                width: parent.width
                text: notice.title
                textStyle: notice.kidTheme.text.titleSmall.withColor(notice.k.ink)
            }
            KidText {
                objectName: "kidNoticeMessage"
                width: parent.width
                text: notice.message
                textStyle: notice.kidTheme.text.bodySmall.withColor(notice.k.ink)
            }
        }
    }
}
