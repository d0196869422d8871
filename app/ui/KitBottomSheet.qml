import QtQuick
import QtQuick.Templates as T
import Murvello

// A modal bottom sheet: rounded top corners, a drag handle, at most 640 wide.
// A dialog (named by its title for assistive technology), it takes the keyboard focus when it opens, keeps Tab inside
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

    // The sheet's surface; the theme's bottom-sheet colour unless a sheet names another.
    property color surfaceColor: theme.components.bottomSheet.background
    // The view model whose openings this sheet drives (a SheetViewModel): each
    // opening starts it fresh, and closing drops what the opening still awaits.
    property QtObject sheetModel: null

    onAboutToShow: if (sheetModel) sheetModel.sheetOpened()
    onClosed: if (sheetModel) sheetModel.sheetClosed()

    T.Overlay.modal: Rectangle { color: sheet.theme.components.bottomSheet.barrier }

    background: KitSheetBackground {
        theme: sheet.theme
        color: sheet.surfaceColor
    }

    KitFocusReturn { popup: sheet }
}
