import QtQuick
import Murvello

// The window's own title bar (the native one is hidden): a drag area with the
// wordmark, then minimise, maximise or restore, and close.
Rectangle {
    id: bar
    objectName: "titleBar"
    readonly property var colors: Design.theme.colors
    // The window operations: minimize(), toggleMaximized(), close(), startMove(),
    // and whether the window is maximized.
    property var controls: AppContext.windowControls
    readonly property bool maximized: controls !== null && controls.maximized === true
    height: 40
    color: colors.background

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: bar.colors.border
    }

    MouseArea {
        id: dragArea
        objectName: "titleBarDragArea"
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; right: buttons.left }
        onPressed: if (bar.controls) bar.controls.startMove()
        onDoubleClicked: if (bar.controls) bar.controls.toggleMaximized()

        BrandWordmark {
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            fontSize: 14
            markSize: 9
            glow: true
        }
    }

    Row {
        id: buttons
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }

        Repeater {
            model: [
                { name: "minimize", label: L10n.s.appTitleBarMinimize, glyph: 0xE11C, isClose: false },
                { name: "maximize", label: L10n.s.appTitleBarMaximize, glyph: 0xE167, isClose: false },
                { name: "close", label: L10n.s.appTitleBarClose, glyph: 0xE1B2, isClose: true }
            ]

            delegate: Rectangle {
                id: button
                required property var modelData
                objectName: "titleBarButton_" + modelData.name
                width: 46
                height: 40
                color: hover.hovered ? (modelData.isClose ? bar.colors.critical : bar.colors.surfaceAlt)
                                     : "transparent"
                Behavior on color { ColorAnimation { duration: Design.motion(150) } }

                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.onPressAction: button.activate()
                activeFocusOnTab: true
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        button.activate()
                        event.accepted = true
                    }
                }
                KitFocusRing { anchors.margins: 2; radius: 6 }

                function activate() {
                    if (!bar.controls) return
                    if (modelData.name === "minimize") bar.controls.minimize()
                    else if (modelData.name === "maximize") bar.controls.toggleMaximized()
                    else bar.controls.close()
                }

                KitIcon {
                    objectName: "titleBarGlyph_" + button.modelData.name
                    anchors.centerIn: parent
                    // A maximised window offers to restore: two stacked windows.
                    glyph: String.fromCodePoint(button.modelData.name === "maximize" && bar.maximized
                                                ? 0xE09E : button.modelData.glyph)
                    size: 14
                    color: hover.hovered && button.modelData.isClose ? bar.colors.onCritical : bar.colors.textSubtle
                }

                KitToolTip {
                    objectName: "titleBarToolTip_" + button.modelData.name
                    // Below the button: the bar is the top of the window.
                    y: button.height + 4
                    visible: hover.hovered
                    text: button.modelData.label
                }

                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: button.activate() }
            }
        }
    }
}
