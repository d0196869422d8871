import QtQuick
import Murvello

// A stadium bar: the track and, from the left, a gradient fill of value x width.
Item {
    id: bar
    property var theme: Design.theme
    property real value: 0
    property real barHeight: 6
    property color trackColor: theme.colors.surfaceSunken
    property var gradient: undefined
    property string semanticsLabel

    readonly property real clamped: Math.max(0, Math.min(1, isNaN(value) ? 0 : value))
    // The whole percentage, halves away from zero.
    readonly property string semanticsValue: Math.round(100 * clamped) + "%"

    implicitHeight: barHeight
    height: barHeight
    Accessible.role: Accessible.ProgressBar
    Accessible.name: semanticsLabel
    Accessible.description: semanticsValue

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: bar.trackColor
        clip: true
    }
    Item {
        id: fillClip
        width: parent.width * bar.clamped
        height: parent.height
        clip: true
        visible: bar.clamped > 0
        KitGradientBox {
            objectName: "barFill"
            width: bar.width
            height: bar.height
            radius: bar.height / 2
            fill: bar.gradient !== undefined ? bar.gradient : bar.theme.colors.pulseGradientHorizontal
        }
    }
}
