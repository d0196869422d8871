import QtQuick
import QtQuick.Templates as T
import Murvello

// A page opened over the whole window by the device screen (the PIN page, the
// parental rules page). The page gets a router of its own whose pop closes
// the host, so its back button and its own close never pop the device screen.
// `answered` carries what the page's `closed` signal gave ("" when it had
// none or was left another way) once the host has closed.
T.Popup {
    id: host
    property var theme: Design.theme
    property string answer: ""
    // What is open: "pin" or "page".
    property string kind: ""
    readonly property alias page: loader.item
    signal answered(string kind, string answer)

    readonly property QtObject pageRouter: QtObject {
        readonly property bool canPop: true
        function pop() { host.close() }
    }

    function openPage(what, url, properties) {
        kind = what
        answer = ""
        open()
        loader.setSource(url, properties || {})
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
    onClosed: {
        var what = kind
        var value = answer
        kind = ""
        loader.source = ""
        answered(what, value)
    }

    KitFocusReturn { popup: host }

    background: Rectangle { color: host.theme.colors.background }
    contentItem: Loader {
        id: loader
        focus: true
        onLoaded: {
            if (!item) return
            if (item.hasOwnProperty("router")) item.router = host.pageRouter
            if (item.closed) item.closed.connect(function(value) {
                host.answer = value === undefined || value === null ? "" : String(value)
                host.close()
            })
        }
        // A page that cannot load is left at once.
        onStatusChanged: if (status === Loader.Error) host.close()
    }
}
