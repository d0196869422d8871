import QtQuick
import QtQuick.Templates as T
import Murvello

// A yes/no dialog. answered(true) only for the confirm button; Cancel, a press
// outside and Escape answer false. Open it with ask(). It shows in the middle
// of the window unless a screen gives it another parent.
T.Dialog {
    id: dialog
    property var theme: Design.theme
    readonly property var style: theme.components.dialog
    property string icon
    property string message
    property string confirmLabel
    property bool destructive: true
    property bool answeredYes: false

    signal answered(bool confirmed)

    function ask() {
        answeredYes = false
        open()
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 400, 400)
    // Templates leave a popup's size to the style: without this the dialog is
    // 0 high and its texts and buttons float over the scrim with no surface.
    implicitHeight: contentHeight + topPadding + bottomPadding
    padding: 24
    bottomPadding: 16
    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
    onClosed: answered(answeredYes)

    T.Overlay.modal: Rectangle { color: dialog.theme.colors.scrim }

    KitFocusReturn { popup: dialog }

    background: Rectangle {
        radius: dialog.style.radius
        color: dialog.style.background
    }
    contentItem: Column {
        spacing: 16
        KitIcon {
            glyph: dialog.icon
            size: 24
            color: dialog.destructive ? dialog.theme.colors.critical : dialog.theme.colors.brand
            anchors.horizontalCenter: parent.horizontalCenter
        }
        KitText {
            objectName: "dialogTitle"
            width: parent.width
            text: dialog.title
            textStyle: dialog.style.title
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
        }
        KitText {
            objectName: "dialogMessage"
            width: parent.width
            text: dialog.message
            textStyle: dialog.style.content
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            KitOutlinedButton {
                id: cancelButton
                objectName: "cancelButton"
                theme: dialog.theme
                label: L10n.s.kitCancel
                pressAction: function() { dialog.answeredYes = false; dialog.close() }
            }
            KitFilledButton {
                objectName: "confirmButton"
                theme: dialog.theme
                label: dialog.confirmLabel
                fillColor: dialog.destructive ? dialog.theme.colors.critical : dialog.theme.colors.brand
                labelColor: dialog.destructive ? dialog.theme.colors.onCritical : dialog.theme.colors.onBrand
                pressAction: function() { dialog.answeredYes = true; dialog.close() }
            }
        }
    }
}
