import QtQuick
import QtQuick.Templates as T
import Murvello

T.ToolTip {
    id: tip
    property var theme: Design.theme
    readonly property var style: theme.components.tooltip
    delay: 500
    // Kept inside the window: a tip of a button at the window's edge would be cut off.
    margins: 8
    padding: 8
    y: -implicitHeight - 4
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    contentItem: KitText { text: tip.text; textStyle: tip.style.text }
    background: Rectangle { radius: tip.style.radius; color: tip.style.background }
}
