import QtQuick
import QtQuick.Templates as T

// Gives the keyboard focus back, when a popup closes, to the control that held
// it when the popup opened (Qt Quick hands it to the window instead).
QtObject {
    id: keeper
    property T.Popup popup: null
    property Item opener: null
    // How the opener got its focus: a ring shown before shows again.
    property int reason: Qt.OtherFocusReason

    property Connections watch: Connections {
        target: keeper.popup
        function onAboutToShow() {
            const host = keeper.popup.parent
            keeper.opener = host && host.Window.window ? host.Window.activeFocusItem : null
            const reason = keeper.opener ? keeper.opener.focusReason : undefined
            keeper.reason = reason !== undefined ? reason : Qt.OtherFocusReason
        }
        function onClosed() {
            const item = keeper.opener
            keeper.opener = null
            if (item && item.visible && item.enabled && item.Window.window) {
                item.forceActiveFocus(keeper.reason)
            } else {
                // The opener is gone (a deleted task's row): the window takes it,
                // so that no hidden control keeps it.
                const host = keeper.popup.parent
                if (host && host.Window.window) host.Window.contentItem.forceActiveFocus()
            }
        }
    }
}
