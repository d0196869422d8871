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
    // The labels follow the language of the engine's catalogue.
    readonly property var destinations: {
        const texts = L10n.s
        return (router ? router.destinations(shellName) : []).map(function(d) {
            return { glyph: d.glyph, label: texts[d.labelKey] }
        })
    }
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
    StackView.onActivated: Qt.callLater(shell.focusPage)
    function focusPage() {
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
