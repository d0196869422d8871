import QtQuick
import Murvello

// The drawing of a stadium bar, with nothing for assistive technology: the
// track and, from the left, a gradient fill of value x width. Where a bar is
// only a picture of what another node says, this is the bar: an item with
// accessible properties and a `value` reports each change of it to a screen
// reader, which speaks it as a progress bar's new percentage, even when the
// item is left out of the tree.
Item {
    id: track
    property var theme: Design.theme
    property real value: 0
    property real barHeight: 6
    property color trackColor: theme.colors.surfaceSunken
    property var gradient: undefined

    readonly property real clamped: Math.max(0, Math.min(1, isNaN(value) ? 0 : value))

    implicitHeight: barHeight
    height: barHeight

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: track.trackColor
        clip: true
    }
    Item {
        width: parent.width * track.clamped
        height: parent.height
        clip: true
        visible: track.clamped > 0
        KitGradientBox {
            objectName: "barFill"
            width: track.width
            height: track.height
            radius: track.height / 2
            fill: track.gradient !== undefined ? track.gradient : track.theme.colors.pulseGradientHorizontal
        }
    }
}
