import QtQuick
import Murvello

// A full-width card (radius 24, 2-unit border) around a column of children.
Rectangle {
    id: card
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property real padding: 18
    property alias spacing: column.spacing
    default property alias content: column.data
    property color background: k.surfaceAlt
    property color borderColor: k.border

    implicitHeight: column.implicitHeight + 2 * padding
    radius: 24
    color: background
    border.width: 2
    border.color: borderColor

    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: 10
    }
}
