import QtQuick
import Murvello

// The other side of the app's root navigator: it says the stack exists once
// the routed view does, opens the shield over every page (and the pages the
// app-wide layers push through the router), and reports each one's close.
Item {
    id: pageLayer
    objectName: "rootPageLayer"
    property var navigator: null
    property var router: null
    // Pages pushed through the router: page number -> root stack depth below it.
    property var pushed: ({})

    Component.onCompleted: if (navigator) navigator.ready = true
    Component.onDestruction: if (navigator) navigator.ready = false
    onNavigatorChanged: if (navigator) navigator.ready = true

    Connections {
        target: pageLayer.navigator
        function onShieldRequested(page, shield) {
            const opened = shieldComponent.createObject(pageLayer, { shield: shield, page: page })
            if (!opened) pageLayer.navigator.pageFailed(page, "a tela de bloqueio não abriu")
        }
        function onPushRequested(page, location) {
            if (!pageLayer.router) {
                pageLayer.navigator.pageFailed(page, "sem navegação")
                return
            }
            const depth = pageLayer.router.rootPages.length
            try {
                pageLayer.router.push(location)
            } catch (error) {
                pageLayer.navigator.pageFailed(page, String(error))
                return
            }
            if (pageLayer.router.rootPages.length <= depth) {
                pageLayer.navigator.pageFailed(page, "a página não abriu")
                return
            }
            const next = pageLayer.pushed
            next[page] = depth
            pageLayer.pushed = next
        }
        function onGoRequested(location) { if (pageLayer.router) pageLayer.router.go(location) }
    }

    Connections {
        target: pageLayer.router
        function onRootStackChanged() {
            const depth = pageLayer.router.rootPages.length
            const next = pageLayer.pushed
            for (const page in next) {
                if (depth <= next[page]) {
                    delete next[page]
                    pageLayer.navigator.pageClosed(Number(page))
                }
            }
            pageLayer.pushed = next
        }
    }

    Component {
        id: shieldComponent
        ShieldScreen {
            property int page: 0
            anchors.fill: parent
            onClosed: (result) => {
                pageLayer.navigator.pageClosed(page)
                destroy()
            }
        }
    }
}
