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

    PulseProgressTrack {
        anchors.fill: parent
        theme: bar.theme
        value: bar.clamped
        barHeight: bar.barHeight
        trackColor: bar.trackColor
        gradient: bar.gradient
    }
}
