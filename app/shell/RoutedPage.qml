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
    objectName: page.kind === "error" ? "routeNotFound" : "page_" + route

    // A page that comes on top of a shown stack takes the keyboard focus: its
    // first control, or the page itself when it has none, so that Tab starts
    // in it. (The root pages of the other tabs are on top of hidden stacks.)
    onCurrentChanged: if (current) Qt.callLater(routed.takeFocus)
    function takeFocus() {
        if (!current || !loader.item || !routed.visible) return
        const first = routed.nextItemInFocusChain(true)
        let inside = false
        for (let it = first; it; it = it.parent) {
            if (it === routed) { inside = true; break }
        }
        if (inside) first.forceActiveFocus()
        else routed.forceActiveFocus()
    }

    Loader {
        id: loader
        anchors.fill: parent
        focus: true
        sourceComponent: routed.page.kind === "error" ? errorPage
                         : (routed.page.pageUrl ? null : placeholder)
        source: routed.page.kind !== "error" && routed.page.pageUrl ? routed.page.pageUrl : ""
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
