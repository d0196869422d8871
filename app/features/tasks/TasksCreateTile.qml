import QtQuick
import QtQuick.Shapes
import Murvello

// The way into the sheet for a new task: a dashed tile, half transparent and
// inert at the limit.
Item {
    id: tile
    property var theme: Design.theme
    signal activated()

    implicitHeight: 54
    opacity: enabled ? 1.0 : 0.5

    Accessible.role: Accessible.Button
    Accessible.name: L10n.s.tasksCreate
    Accessible.onPressAction: if (tile.enabled) tile.activated()
    activeFocusOnTab: enabled
    Keys.onPressed: (event) => area.handleKey(event)

    // Dashes 6 long with gaps of 4 (the pattern counts in stroke widths).
    Shape {
        anchors.fill: parent
        ShapePath {
            id: dash
            strokeWidth: 1.5
            strokeColor: tile.theme.colors.borderStrong
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [6 / 1.5, 4 / 1.5]
            readonly property real x0: 0.75
            readonly property real y0: 0.75
            readonly property real x1: tile.width - 0.75
            readonly property real y1: tile.height - 0.75
            readonly property real r: 14
            startX: x0 + r
            startY: y0
            PathLine { x: dash.x1 - dash.r; y: dash.y0 }
            PathArc { x: dash.x1; y: dash.y0 + dash.r; radiusX: dash.r; radiusY: dash.r }
            PathLine { x: dash.x1; y: dash.y1 - dash.r }
            PathArc { x: dash.x1 - dash.r; y: dash.y1; radiusX: dash.r; radiusY: dash.r }
            PathLine { x: dash.x0 + dash.r; y: dash.y1 }
            PathArc { x: dash.x0; y: dash.y1 - dash.r; radiusX: dash.r; radiusY: dash.r }
            PathLine { x: dash.x0; y: dash.y0 + dash.r }
            PathArc { x: dash.x0 + dash.r; y: dash.y0; radiusX: dash.r; radiusY: dash.r }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: tile.theme.colors.brand
        opacity: area.pressed ? 0.08 : 0
    }
    Row {
        anchors.centerIn: parent
        spacing: 8
        KitIcon {
            glyph: Icons.fromCodePoint(0xE13D)
            size: 18
            color: tile.theme.colors.brand
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        KitText {
            text: L10n.s.tasksCreate
            textStyle: tile.theme.text.labelLarge.withSize(15).withColor(tile.theme.colors.brand)
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
    KitPressArea {
        id: area
        theme: tile.theme
        ringRadius: 17
        onActivated: tile.activated()
    }
}
