import QtQuick
import QtQuick.Templates as T
import Murvello

// A page pushed over the window below its title bar (the PIN screen, account
// deletion, the rules of a device): the page file is loaded with its inputs
// and closes on its `closed` signal or Escape. A page that would use the app's
// router gets one of the host's whose pop closes the host, so its back button
// and its own close never pop the page beneath. What the page announces
// (`message`) outlives it through the host's `message`; what its `closed`
// gave is the host's `answer` ("" when it gave nothing or was left another
// way) once `pageClosed` fires. A screen reader reads it as a dialog named by
// the page's title (its `title`), and the keyboard starts on the page's first
// control (or the one the page focuses itself).
T.Dialog {
    id: host
    property var theme: Design.theme
    property string answer: ""
    // The app-wide router, as the screens' hosts give it: a page reading it
    // is given the host's own instead.
    property QtObject appRouter: null
    readonly property alias page: loader.item
    title: page && page.title !== undefined ? String(page.title) : ""
    signal message(string text)
    signal pageClosed(string answer)
    // The page holds the keyboard's focus: a message about it is heard after
    // its name, not lost in its arrival.
    signal pageFocused()

    // A page whose answer leads on to another page (`holdsAnswer`) stays up
    // once it answers, while the answer is at work (`holding`): the next page
    // opens over it with openOver() and this host closes under it, or
    // release() closes it when nothing follows. The focus goes from the one
    // page straight to the next, never to the page beneath.
    property bool holdsAnswer: false
    property bool holding: false
    signal pageAnswered(string answer)
    readonly property alias focusReturn: keeper
    // The host this one opened over, closed once this page holds the focus.
    property var closesUnder: null

    function release() { if (holding) close() }

    function openOver(under, url, properties) {
        openPage(url, properties)
        if (under && under !== host && under.holding) {
            under.focusReturn.handOver(keeper)
            closesUnder = under
        }
    }

    readonly property QtObject pageRouter: QtObject {
        readonly property bool canPop: true
        function pop() { if (!host.holding) host.close() }
    }

    function openPage(url, properties) {
        answer = ""
        y = titleBarBottom()
        loader.setSource(url, properties || {})
        open()
    }

    // The window's own title bar stays above the page, usable: minimise,
    // maximise and close work while a page is pushed.
    function titleBarBottom() {
        const overlay = T.Overlay.overlay
        const bar = overlay && overlay.parent ? findNamed(overlay.parent, "titleBar", 4) : null
        return bar && bar.visible ? bar.mapToItem(overlay, 0, bar.height).y : 0
    }
    function findNamed(item, name, depth) {
        if (item.objectName === name) return item
        if (depth <= 0) return null
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name, depth - 1)
            if (found) return found
        }
        return null
    }

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height - y : 0
    // Not modal, so the title bar above takes its clicks; the page's own area
    // takes every click over it (the background below).
    modal: false
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape
    onOpened: Qt.callLater(host.focusPage)
    // A control the page focuses itself keeps the focus; else its first
    // control takes it. Not the page itself: Qt Quick reports a focus moved
    // to an item with no accessible properties as a focus on the nearest
    // object above it that has some, and the page's object parents lead out
    // of the host to the page beneath, so a screen reader would name the
    // page beneath.
    function focusPage() {
        const page = loader.item
        if (!host.opened || !page) return
        const at = page.Window.activeFocusItem
        if (!(at && at !== page && at.activeFocusOnTab && host.holds(page, at))) {
            const first = page.nextItemInFocusChain(true)
            if (first && host.holds(page, first)) first.forceActiveFocus(Qt.TabFocusReason)
            else page.forceActiveFocus(Qt.OtherFocusReason)
        }
        const under = host.closesUnder
        host.closesUnder = null
        if (under) under.close()
        host.pageFocused()
    }
    function holds(outer, item) {
        for (let it = item; it; it = it.parent) if (it === outer) return true
        return false
    }
    onClosed: {
        holding = false
        const under = closesUnder
        closesUnder = null
        if (under) under.close()
        const value = answer
        loader.source = ""
        pageClosed(value)
    }

    KitFocusReturn { id: keeper; popup: host }

    background: Rectangle {
        color: host.theme.colors.background
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true; onWheel: (w) => w.accepted = true }
    }
    // The loader takes no focus of its own: as the host opens, the focus is
    // on the host itself (read as the page's dialog) until focusPage() puts
    // it on the page's control; on the loader it would be read, for the same
    // reason as on the page, as a focus on the page beneath.
    contentItem: Loader {
        id: loader
        onLoaded: {
            if (!item) return
            // A page that would pop the app's router (the page beneath) pops
            // this host instead; one with a router of its own keeps it.
            const appWide = host.appRouter
            if (item.hasOwnProperty("router") && (item.router === null || item.router === appWide))
                item.router = host.pageRouter
            if (item.closed) item.closed.connect(function(value) {
                host.answer = value === undefined || value === null ? "" : String(value)
                if (!host.holdsAnswer || host.answer === "") {
                    host.close()
                } else if (!host.holding) {
                    // Passed on once the page's own handlers are done (it
                    // pops its router after it answers).
                    host.holding = true
                    Qt.callLater(function() { if (host.holding) host.pageAnswered(host.answer) })
                }
            })
            if (item.message) item.message.connect(host.message)
        }
        // A page that cannot load is left at once.
        onStatusChanged: if (status === Loader.Error) host.close()
    }
}
