import QtQuick
import Murvello

// The personal "Blocking" tab: header with the Breath pill, the protection
// card, the Apps / Sites / Modes tabs and their three panes, all built at once
// and kept alive so each keeps its scroll, typed text and error while hidden.
PulseTabScaffold {
    id: screen
    objectName: "blocklistScreen"
    property var services: typeof blocking !== "undefined" ? blocking : null
    property var routePage: null
    property int selectedTab: 0
    readonly property var messenger: services ? services.messenger : null
    readonly property alias sitesPane: sites
    readonly property alias appsPane: apps

    TasksViewModel {
        id: balance
        port: typeof tasksPort !== "undefined" ? tasksPort : null
    }

    Column {
        id: top
        width: parent.width
        PulseHeader {
            width: parent.width
            title: L10n.s.blockingTitle
            trailing: FolegoBalancePill {
                objectName: "blocklistBalancePill"
                label: balance.balanceLabel
                semanticsLabel: balance.balanceSemantics
                ledger: balance.port ? balance.port.ledger : null
            }
        }
        Item { width: 1; height: 12 }
        ProtectionCard {
            objectName: "blocklistProtectionCard"
            x: 20
            width: parent.width - 40
        }
        Item { width: 1; height: 12 }
        SegmentedTabs {
            objectName: "blocklistTabs"
            x: 20
            width: parent.width - 40
            selectedIndex: screen.selectedTab
            options: [
                { label: L10n.s.blockingTabApps, icon: Icons.layers },
                { label: L10n.s.blockingTabSites, icon: Icons.globe },
                { label: L10n.s.blockingTabModes, icon: Icons.moon }
            ]
            changeAction: (index) => screen.selectedTab = index
        }
    }

    Item {
        anchors { left: parent.left; right: parent.right; top: top.bottom; bottom: parent.bottom }
        PersonalAppsPane {
            id: apps
            objectName: "blocklistAppsPane"
            anchors.fill: parent
            visible: screen.selectedTab === 0
            services: screen.services
            messenger: screen.messenger
        }
        BlockingSitesPane {
            id: sites
            objectName: "blocklistSitesPane"
            anchors.fill: parent
            visible: screen.selectedTab === 1
            services: screen.services
            subject: screen.services ? screen.services.personalSubject : null
            messenger: screen.messenger
        }
        BlockingModesPane {
            id: modes
            objectName: "blocklistModesPane"
            anchors.fill: parent
            visible: screen.selectedTab === 2
            services: screen.services
            subject: screen.services ? screen.services.personalSubject : null
            messenger: screen.messenger
        }
    }
}
