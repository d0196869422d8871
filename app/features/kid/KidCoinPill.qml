import QtQuick
import Murvello

// A fully rounded pill with the coin icon and a text.
Rectangle {
    id: pill
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string text
    property color background: k.surface
    property var foreground: undefined

    implicitWidth: row.implicitWidth + 20
    implicitHeight: 30
    radius: height / 2
    color: background
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        KitIcon {
            glyph: Icons.sparkles
            size: 16
            color: pill.foreground !== undefined ? pill.foreground : pill.k.sun
            anchors.verticalCenter: parent.verticalCenter
        }
        KidText {
            text: pill.text
            wrapMode: Text.NoWrap
            textStyle: pill.kidTheme.text.labelLarge.withColor(pill.foreground !== undefined ? pill.foreground : pill.k.ink)
        }
    }
}
