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
    // Templates leave a popup's size to the style: without these the tip is
    // 0 by 0, its surface is not drawn and its text floats over the page.
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    y: -implicitHeight - 4
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    contentItem: KitText { text: tip.text; textStyle: tip.style.text }
    background: Rectangle { radius: tip.style.radius; color: tip.style.background }
}
