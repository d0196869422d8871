import QtQuick
import Murvello

// The wizard's progress: `count` equal segments of which the first `filled`
// take the primary colour. A change of step slides the colour over 220 ms,
// or at once when reduced motion is asked for.
Row {
    id: segments
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property int count: 4
    property int filled: 0
    spacing: 6

    Repeater {
        model: segments.count
        delegate: Rectangle {
            objectName: "kidStepSegment" + index
            width: (segments.width - segments.spacing * (segments.count - 1)) / segments.count
            height: 6
            radius: 3
            color: index < segments.filled ? segments.k.primary : segments.k.border
            // Read as a property so that a change of the setting applies at once.
            Behavior on color { ColorAnimation { duration: Design.reduceMotion ? 0 : 220 } }
        }
    }
}
