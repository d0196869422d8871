import QtQuick
import QtQuick.Templates as T
import Murvello

// A modal bottom sheet: top corners of 28, a drag handle, the background
// colour, at most 640 wide. A dialog (named by its title for assistive
// technology), it takes the keyboard focus when it opens, keeps Tab inside
// while open, closes on Escape or a press outside, and gives the focus back
// to the control that opened it.
T.Dialog {
    id: sheet
    property var theme: Design.theme

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    width: parent ? Math.min(parent.width, 640) : 480
    padding: 0
    // The room a sheet may take: it keeps 24 clear at the top of the window.
    readonly property real maxHeight: parent ? parent.height - 24 : 600

    T.Overlay.modal: Rectangle { color: sheet.theme.colors.scrim }

    background: Item {
        clip: true
        Rectangle {
            width: parent.width
            height: parent.height + 28
            radius: 28
            color: sheet.theme.colors.background
        }
        // Drag handle.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            width: 32
            height: 4
            radius: 2
            color: sheet.theme.colors.borderStrong
        }
    }

    KitFocusReturn { popup: sheet }
}
