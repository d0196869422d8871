import QtQuick

// The window's own title bar: a drag area with the wordmark, then minimise,
// maximise or restore, and close.
Rectangle {
    id: bar
    property EntryPalette tokens: EntryPalette {}
    height: 40
    color: tokens.background

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: bar.tokens.border
    }

    MouseArea {
        id: dragArea
        objectName: "titleBarDragArea"
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; right: buttons.left }
        onPressed: windowControls.startMove()
        onDoubleClicked: windowControls.toggleMaximized()

        Text {
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            text: "Murvello"
            textFormat: Text.PlainText
            font.family: bar.tokens.fontFamily
            font.pixelSize: 14
            font.weight: Font.Bold
            color: bar.tokens.textPrimary
        }
    }

    Row {
        id: buttons
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }

        Repeater {
            model: [
                { name: "minimize", label: appShell.minimizeLabel, glyph: "\u2013", isClose: false },
                { name: "maximize", label: appShell.maximizeLabel, glyph: "\u25A1", isClose: false },
                { name: "close", label: appShell.closeLabel, glyph: "\u2715", isClose: true }
            ]

            delegate: Rectangle {
                id: button
                required property var modelData
                objectName: "titleBarButton_" + modelData.name
                width: 46
                height: 40
                color: hover.hovered ? (modelData.isClose ? bar.tokens.critical : bar.tokens.surfaceAlt)
                                     : "transparent"
                Behavior on color { ColorAnimation { duration: 150 } }

                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.onPressAction: button.activate()

                function activate() {
                    if (modelData.name === "minimize") windowControls.minimize()
                    else if (modelData.name === "maximize") windowControls.toggleMaximized()
                    else windowControls.close()
                }

                Text {
                    anchors.centerIn: parent
                    text: button.modelData.glyph
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: hover.hovered && button.modelData.isClose ? bar.tokens.criticalContent : bar.tokens.textSubtle
                }

                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: button.activate() }
            }
        }
    }
}
