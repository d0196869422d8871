import QtQuick
import QtQuick.Templates as T
import Murvello

// A page pushed over the whole window (the PIN screen, the account deletion
// page): the page file is loaded with its inputs and closes on its `closed`
// signal or Escape.
T.Popup {
    id: host
    property var theme: Design.theme
    readonly property alias page: loader.item

    function openPage(url, properties) {
        loader.setSource(url, properties || {})
        open()
    }

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape
    onClosed: loader.source = ""

    KitFocusReturn { popup: host }

    background: Rectangle { color: host.theme.colors.background }
    contentItem: Loader {
        id: loader
        focus: true
        onLoaded: if (item && item.closed) item.closed.connect(host.close)
    }
}
