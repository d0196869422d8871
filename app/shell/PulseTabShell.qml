import QtQuick
import QtQuick.Controls
import Murvello

// A role's tab shell: one stack per tab, all kept while the shell is shown;
// the navigation rail on windows at least 1024 wide, the bottom bar below.
// The kid shell draws everything inside it in the kid theme.
Rectangle {
    id: shell
    property var page: ({})
    property int pageKey: 0
    property var router: null
    readonly property string shellName: page.shell || ""
    readonly property var theme: shellName === "kid" ? Design.kidTheme : Design.theme
    readonly property bool wide: width >= 1024
    readonly property int currentTab: router ? router.currentTab : 0
    // A list model of {glyph, label}, in the current language.
    readonly property var destinations: router ? router.destinations(shellName) : null
    // Only the personal shell has a status block, under its rail.
    readonly property var railStatus: shellName === "personal" && router ? router.railStatus : null
    objectName: "shell_" + shellName
    color: theme.colors.background

    function select(index) { if (router) router.selectTab(index) }

    function syncTab(tab) {
        const stack = tabStacks.itemAt(tab)
        if (stack && router) stackSync.apply(stack, router.tabPages(tab), function() { return routedPage },
                                             { router: router, theme: shell.theme })
    }

    function syncAll() {
        for (let i = 0; i < tabStacks.count; ++i) syncTab(i)
    }

    Component.onCompleted: syncAll()

    // Back on top of the root stack (a route above it was popped): the
    // current tab's page takes the keyboard focus again, once the stack has
    // given it to the shell.
    // The control that opened it gets the focus back (Back from a page
    // leaves the user where they were); an ancestor of it may name a better
    // place (focusOnReturn(), true when it took the focus: the card of the
    // mode just made). Without it, the tab's page takes the focus.
    StackView.onActivated: Qt.callLater(shell.focusPage)
    StackView.onDeactivating: shell.opener = shell.focusInside()
    property Item opener: null
    function focusInside() {
        const item = shell.Window.activeFocusItem
        for (let it = item; it; it = it.parent) if (it === shell) return item
        return null
    }
    function usable(item) {
        try {
            return item !== null && item !== undefined && item.visible && item.enabled && item.Window.window !== null
        } catch (e) {
            return false
        }
    }
    function alive(item) {
        try {
            return item !== null && item !== undefined && typeof item.visible === "boolean"
        } catch (e) {
            return false
        }
    }
    function focusPage() {
        const item = shell.opener
        shell.opener = null
        // (The opener may have gone with what the page changed, as an empty
        // list's create button once the list has a row: its ancestors still say.)
        for (let it = alive(item) ? item : null; it && it !== shell; it = it.parent) {
            if (typeof it.focusOnReturn === "function" && it.focusOnReturn()) return
        }
        if (usable(item)) {
            const reason = item.focusReason !== undefined ? item.focusReason : Qt.OtherFocusReason
            item.forceActiveFocus(reason)
            return
        }
        const stack = tabStacks.itemAt(currentTab)
        const page = stack ? stack.currentItem : null
        if (page && page.takeFocus) page.takeFocus()
    }

    Connections {
        target: shell.router
        function onTabStackChanged(tab) { shell.syncTab(tab) }
    }

    StackSync { id: stackSync }

    Component {
        id: routedPage
        RoutedPage {}
    }

    PulseNavRail {
        id: rail
        visible: shell.wide
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        theme: shell.theme
        destinations: shell.destinations
        currentIndex: shell.currentTab
        status: shell.railStatus
        onSelected: (index) => shell.select(index)
    }

    // The tab stacks stay the same items whichever navigation form shows them.
    Item {
        id: content
        objectName: "shellContent"
        anchors {
            left: shell.wide ? rail.right : parent.left
            right: parent.right
            top: parent.top
            bottom: shell.wide ? parent.bottom : bottomNav.top
        }
        Accessible.role: Accessible.Pane

        Repeater {
            id: tabStacks
            model: shell.router ? shell.router.tabCount() : 0
            delegate: StackView {
                required property int index
                objectName: "tabStack_" + index
                anchors.fill: parent
                visible: index === shell.currentTab
                Component.onCompleted: shell.syncTab(index)
            }
        }
    }

    PulseBottomNav {
        id: bottomNav
        visible: !shell.wide
        height: visible ? implicitHeight : 0
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        theme: shell.theme
        destinations: shell.destinations
        currentIndex: shell.currentTab
        onSelected: (index) => shell.select(index)
    }
}
