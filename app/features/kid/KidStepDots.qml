import QtQuick
import Murvello

// One thin bar per step: answered steps right or wrong, the current one, the rest.
Row {
    id: dots
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    // A list model of {state}: right, wrong, current or ahead.
    property var steps: null
    readonly property int count: bars.count

    spacing: 6
    height: 6
    Repeater {
        id: bars
        model: dots.steps
        delegate: Rectangle {
            required property var model
            width: dots.count > 0 ? (dots.width - dots.spacing * (dots.count - 1)) / dots.count : 0
            height: 6
            radius: 3
            color: model.state === "right" ? dots.k.success : model.state === "wrong" ? dots.k.warning
                 : model.state === "current" ? dots.k.primary : dots.k.border
        }
    }
}
