import QtQuick
import Murvello

// One thin bar per step: answered steps right or wrong, the current one, the rest.
Row {
    id: dots
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property int count: 0
    property int current: 0
    property var results: []

    spacing: 6
    height: 6
    Repeater {
        model: dots.count
        delegate: Rectangle {
            width: dots.count > 0 ? (dots.width - dots.spacing * (dots.count - 1)) / dots.count : 0
            height: 6
            radius: 3
            color: index < dots.results.length ? (dots.results[index] ? dots.k.success : dots.k.warning)
                 : index === dots.current ? dots.k.primary : dots.k.border
        }
    }
}
