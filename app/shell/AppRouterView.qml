import QtQuick
import QtQuick.Controls
import Murvello

// The routed part of the window: the root stack, where one tab shell stands
// at the foot and the routes above the shells open over it. It mirrors the
// router's stacks; every navigation goes through the router.
Item {
    id: view
    objectName: "appRouterView"
    property var router: null

    function sync() {
        if (!router) {
            rootStack.clear(StackView.Immediate)
            return
        }
        stackSync.apply(rootStack, router.rootPages, function(page) {
            return page.kind === AppRouter.PageShell ? shellPage : routedPage
        }, { router: router })
    }

    Component.onCompleted: {
        if (router) router.viewAttached = true
        sync()
    }
    Component.onDestruction: if (router) router.viewAttached = false
    onRouterChanged: {
        if (router) router.viewAttached = true
        sync()
    }

    // The guardian e-mail notice: shown over everything; closing it in any way
    // counts as shown, and a sheet that cannot be built reports not shown.
    function openEmailNotice(ticket) {
        var component = Qt.createComponent(router.guardianEmailNoticeSource())
        var sheet = component.status === Component.Ready ? component.createObject(view) : null
        if (!sheet) {
            router.guardianEmailNoticeClosed(ticket, false)
            return
        }
        sheet.closed.connect(function() {
            if (view.router) view.router.guardianEmailNoticeClosed(ticket, true)
            sheet.destroy()
        })
        sheet.open()
    }

    Connections {
        target: view.router
        function onRootStackChanged() { view.sync() }
        function onGuardianEmailNoticeRequested(ticket) { view.openEmailNotice(ticket) }
    }

    StackSync { id: stackSync }

    StackView {
        id: rootStack
        objectName: "rootStack"
        anchors.fill: parent
    }

    Component {
        id: shellPage
        PulseTabShell {}
    }

    Component {
        id: routedPage
        RoutedPage {}
    }
}
