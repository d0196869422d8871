import QtQuick
import Murvello

// The body of a modal bottom sheet: rounded top corners, square bottom ones,
// and the drag handle, all from the theme's bottom-sheet values.
Item {
    id: background
    property var theme: Design.theme
    readonly property var style: theme.components.bottomSheet
    property color color: style.background
    clip: true

    Rectangle {
        objectName: "sheetSurface"
        width: parent.width
        // The lower corners fall outside the clip: only the top ones show rounded.
        height: parent.height + background.style.topRadius
        radius: background.style.topRadius
        color: background.color
    }
    Rectangle {
        objectName: "sheetDragHandle"
        visible: background.style.showDragHandle
        anchors.horizontalCenter: parent.horizontalCenter
        y: 10
        width: background.style.dragHandleWidth
        height: background.style.dragHandleHeight
        radius: height / 2
        color: background.style.dragHandle
    }
}
