import QtQuick
import Murvello

// A rounded square with an icon, filled with a colour or a gradient.
Item {
    id: tile
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string glyph
    property color color: k.primary
    property var gradient: undefined
    property real size: 42
    property color glyphColor: k.onPrimary

    implicitWidth: size
    implicitHeight: size
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: tile.color
        visible: tile.gradient === undefined
    }
    KitGradientBox {
        anchors.fill: parent
        radius: 14
        fill: tile.gradient !== undefined ? tile.gradient : null
        visible: tile.gradient !== undefined
    }
    KitIcon {
        anchors.centerIn: parent
        glyph: tile.glyph
        color: tile.glyphColor
    }
}
