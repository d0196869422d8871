import QtQuick
import QtQuick.Controls
import Murvello

// One routed page: the screen the page registry names for its route, a
// placeholder named after the route while that screen is not built, or the
// error page for a location that matches no route.
FocusScope {
    id: routed
    property var page: ({})
    property int pageKey: 0
    property var router: null
    property var theme: Design.theme
    readonly property string route: page.route || ""
    // The page on top of its stack.
    readonly property bool current: StackView.status === StackView.Active
    objectName: page.kind === AppRouter.PageError ? "routeNotFound" : "page_" + route

    // A page pushed over another on the window's own stack (an account, a
    // mode, a device over the tabs) is met as a dialog named by its title,
    // and Escape leaves it as its back button does; the pages of a tab, and
    // the one at the foot of the window, are not.
    readonly property bool pushedOver: page.kind === AppRouter.PageRoute && !page.shell && StackView.index > 0
    readonly property string pageTitle: loader.item && loader.item.title !== undefined ? String(loader.item.title) : ""
    readonly property bool readAsDialog: pushedOver && pageTitle.length > 0
    Accessible.role: readAsDialog ? Accessible.Dialog : Accessible.Pane
    Accessible.name: readAsDialog ? pageTitle : ""
    // Anything else adds no node of its own: its controls stand as before.
    Accessible.ignored: !readAsDialog
    Keys.onEscapePressed: (event) => {
        if (pushedOver && router && router.canPop) router.pop()
        else event.accepted = false
    }

    // A page that comes on top of a shown stack takes the keyboard focus: the
    // control the page names as where it starts (`initialFocusItem`: a PIN
    // page's field, a quiz's first answer), else its first control, or the
    // page itself when it has none, so that Tab starts in it. (The root pages
    // of the other tabs are on top of hidden stacks.)
    //
    // A page still reading what it first shows (`opening`: a tab's root read
    // at start) has no control to land on yet: it holds the focus itself
    // meanwhile (Tab goes on from it), and its first control takes it once
    // there, unless the user has moved it elsewhere by then.
    onCurrentChanged: if (current) Qt.callLater(routed.takeFocus)
    function takeFocus() {
        if (!current || !loader.item || !routed.visible) return
        if (loader.item.opening === true) {
            routed.forceActiveFocus()
            return
        }
        const named = loader.item.initialFocusItem
        if (named && named.visible && named.enabled) {
            named.forceActiveFocus(Qt.TabFocusReason)
        } else {
            const first = routed.nextItemInFocusChain(true)
            let inside = false
            for (let it = first; it; it = it.parent) {
                if (it === routed) { inside = true; break }
            }
            if (inside) first.forceActiveFocus()
            else routed.forceActiveFocus()
        }
        // A page that opens on a control that says nothing of it (its Back)
        // says where the user is (`spokenOnOpen`), once, after the focus has
        // landed: said before, the control's name would cut it short. A page
        // shown at start opens before its window is active, where nothing
        // said is heard: it speaks once the window is activated, after the
        // focus that the activation tells again.
        const said = loader.item.spokenOnOpen
        if (!routed.spoken && said !== undefined && String(said).length > 0) {
            routed.spoken = true
            openedSpoken.text = String(said)
            if (routed.windowActive) openedSpoken.say()
            else routed.sayOnActivation = true
        }
    }
    function focusRestsOnPage() {
        const at = routed.Window.activeFocusItem
        return at === null || at === routed || at === loader || at === loader.item
    }
    property bool spoken: false
    property bool sayOnActivation: false
    readonly property bool windowActive: Window.active
    onWindowActiveChanged: {
        if (windowActive && sayOnActivation) {
            sayOnActivation = false
            // Not of a page left or hidden meanwhile.
            if (current && routed.visible) openedSpoken.say()
        }
    }
    KitAnnouncement { id: openedSpoken; follows: false }
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onOpeningChanged() {
            if (loader.item.opening !== true && routed.current && routed.focusRestsOnPage())
                Qt.callLater(routed.takeFocus)
        }
    }

    // Qt Quick moves on with Tab only from a Tab stop, and from anything else
    // starts again at the window's first (the title bar): from the page itself
    // (it took the focus before its first control was there, as a tab read
    // at start does), Tab goes on to its first control, Shift+Tab to its last.
    Keys.onTabPressed: (event) => routed.tabFromPage(event, true)
    Keys.onBacktabPressed: (event) => routed.tabFromPage(event, false)
    function tabFromPage(event, forward) {
        const at = routed.Window.activeFocusItem
        if (at !== routed && at !== loader && at !== loader.item) {
            event.accepted = false
            return
        }
        // The chain backwards from the page leaves it at once: its last
        // control is the one before the first control past it.
        const inside = function(item) {
            for (let it = item; it; it = it.parent) if (it === routed) return true
            return false
        }
        let target = routed.nextItemInFocusChain(true)
        if (!inside(target)) {
            event.accepted = false
            return
        }
        for (let i = 0; !forward && i < 500; ++i) {
            const after = target.nextItemInFocusChain(true)
            if (!inside(after) || after === target) break
            target = after
        }
        target.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    Loader {
        id: loader
        anchors.fill: parent
        focus: true
        sourceComponent: routed.page.kind === AppRouter.PageError ? errorPage
                         : (routed.page.pageUrl ? null : placeholder)
        source: routed.page.kind !== AppRouter.PageError && routed.page.pageUrl ? routed.page.pageUrl : ""
        onLoaded: {
            if (item.hasOwnProperty("routePage")) item.routePage = routed.page
            if (item.hasOwnProperty("router")) item.router = routed.router
            if (routed.current) Qt.callLater(routed.takeFocus)
        }
    }

    Component {
        id: errorPage
        RouteNotFoundPage {
            theme: routed.theme
            location: routed.page.location
            title: routed.page.title
            body: routed.page.body
            buttonLabel: routed.page.button
            onGoHome: if (routed.router) routed.router.go("/")
        }
    }

    Component {
        id: placeholder
        PlaceholderPage {
            theme: routed.theme
            route: routed.route
            location: routed.page.location || ""
            canGoBack: routed.router ? routed.router.canPop : false
            onBack: if (routed.router) routed.router.pop()
        }
    }
}
