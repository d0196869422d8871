import QtQuick
import Murvello

// The personal "Blocking" tab: header with the Breath pill, the protection
// card, the Apps / Sites / Modes tabs and their three panes, all built at once
// and kept alive so each keeps its scroll, typed text and error while hidden.
// Decisions live in BlocklistScreenViewModel.
PulseTabScaffold {
    id: screen
    objectName: "blocklistScreen"
    property var services: AppContext.blocking
    property var routePage: null
    property alias selectedTab: vm.selectedTab
    readonly property alias viewModel: vm
    readonly property alias sitesPane: sites
    readonly property alias appsPane: apps

    BlocklistScreenViewModel {
        id: vm
        services: screen.services
    }

    TasksViewModel {
        id: balance
        port: AppContext.tasksPort
    }

    Column {
        id: top
        width: parent.width
        PulseHeader {
            width: parent.width
            title: vm.title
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
            selectedIndex: vm.selectedTab
            options: vm.tabs
            changeAction: (index) => vm.select(index)
        }
    }

    Item {
        anchors { left: parent.left; right: parent.right; top: top.bottom; bottom: parent.bottom }
        PersonalAppsPane {
            id: apps
            objectName: "blocklistAppsPane"
            anchors.fill: parent
            visible: vm.appsShown
            services: vm.services
            messenger: vm.messenger
        }
        BlockingSitesPane {
            id: sites
            objectName: "blocklistSitesPane"
            anchors.fill: parent
            visible: vm.sitesShown
            services: vm.services
            subject: vm.subject
            messenger: vm.messenger
        }
        BlockingModesPane {
            id: modes
            objectName: "blocklistModesPane"
            anchors.fill: parent
            visible: vm.modesShown
            services: vm.services
            subject: vm.subject
            messenger: vm.messenger
        }
    }
}
