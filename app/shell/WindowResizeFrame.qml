import QtQuick
import Murvello

// The frameless window's edges and corners: a press there hands the resize to
// the system, as a native frame would. Laid over the whole window, last, so the
// few pixels along each edge answer before the page below them. None while the
// window is maximised.
Item {
    id: frame
    objectName: "windowResizeFrame"
    // The window operations: startResize(edges) and maximized.
    property var controls: AppContext.windowControls
    readonly property int border: 5
    readonly property int corner: 10
    anchors.fill: parent
    z: 1000
    visible: controls !== null && !controls.maximized
    Accessible.ignored: true

    Repeater {
        model: [
            { name: "top", edges: Qt.TopEdge, cursor: Qt.SizeVerCursor },
            { name: "bottom", edges: Qt.BottomEdge, cursor: Qt.SizeVerCursor },
            { name: "left", edges: Qt.LeftEdge, cursor: Qt.SizeHorCursor },
            { name: "right", edges: Qt.RightEdge, cursor: Qt.SizeHorCursor },
            { name: "topLeft", edges: Qt.TopEdge | Qt.LeftEdge, cursor: Qt.SizeFDiagCursor },
            { name: "bottomRight", edges: Qt.BottomEdge | Qt.RightEdge, cursor: Qt.SizeFDiagCursor },
            { name: "topRight", edges: Qt.TopEdge | Qt.RightEdge, cursor: Qt.SizeBDiagCursor },
            { name: "bottomLeft", edges: Qt.BottomEdge | Qt.LeftEdge, cursor: Qt.SizeBDiagCursor }
        ]

        delegate: MouseArea {
            required property var modelData
            readonly property bool atLeft: (modelData.edges & Qt.LeftEdge) !== 0
            readonly property bool atRight: (modelData.edges & Qt.RightEdge) !== 0
            readonly property bool atTop: (modelData.edges & Qt.TopEdge) !== 0
            readonly property bool atBottom: (modelData.edges & Qt.BottomEdge) !== 0
            readonly property bool isCorner: (atLeft || atRight) && (atTop || atBottom)
            objectName: "windowResize_" + modelData.name
            width: isCorner ? frame.corner : (atLeft || atRight) ? frame.border : frame.width - 2 * frame.corner
            height: isCorner ? frame.corner : (atTop || atBottom) ? frame.border : frame.height - 2 * frame.corner
            x: atLeft ? 0 : atRight ? frame.width - width : frame.corner
            y: atTop ? 0 : atBottom ? frame.height - height : frame.corner
            cursorShape: modelData.cursor
            onPressed: frame.controls.startResize(modelData.edges)
        }
    }
}
