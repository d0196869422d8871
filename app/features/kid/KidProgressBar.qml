import QtQuick
import Murvello

// A rounded bar filled to a value clamped to 0..1; not a number counts as 0.
Rectangle {
    id: bar
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property var value: 0
    property string semanticsLabel
    readonly property real fraction: (typeof value !== "number" || isNaN(value)) ? 0 : Math.max(0, Math.min(1, value))

    implicitHeight: 12
    radius: height / 2
    color: k.hairline
    Accessible.role: Accessible.ProgressBar
    Accessible.name: semanticsLabel
    Accessible.ignored: semanticsLabel.length === 0
    // Filled from the left with the primary horizontal gradient.
    KitGradientBox {
        objectName: "kidProgressFill"
        width: parent.width * bar.fraction
        height: parent.height
        visible: width > 0
        radius: Math.min(parent.radius, width / 2)
        fill: bar.k.primaryGradientHorizontal
    }
}
