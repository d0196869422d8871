import QtQuick
import Murvello

// The guardian's Alerts tab: the unread count with "Mark as read", and the
// Alerts, Week and Settings tabs. A tab is built the first time it opens and
// kept while hidden.
PulseTabScaffold {
    id: screen
    objectName: "guardianAlertsScreen"
    property var port: AppContext.guardianPort
    property var routePage: null
    property int tab: 0
    property var opened: [true, false, false]
    readonly property alias viewModel: vm

    function openTab(i) {
        var next = opened.slice()
        next[i] = true
        opened = next
        tab = i
    }

    GuardianAlertsViewModel {
        id: vm
        port: screen.port
        onOpenGrantSheet: (deviceId, target, minutes) => grantSheet.openFor(deviceId, target, minutes)
    }

    Column {
        id: head
        width: parent.width
        PulseHeader {
            id: header
            width: parent.width
            title: L10n.s.guardianAlertsTitle
            subtitle: vm.subtitle
            trailing: StatePill {
                objectName: "guardianMarkRead"
                visible: vm.markReadVisible
                tone: "brand"
                icon: Icons.check
                label: L10n.s.guardianMarkRead
                Accessible.role: Accessible.Button
                Accessible.name: label
                KitPressArea { anchors.fill: parent; onActivated: vm.markAllRead() }
            }
        }
        Item { width: 1; height: 12 }
        SegmentedTabs {
            objectName: "guardianAlertsTabs"
            x: 20
            width: parent.width - 40
            options: [{ label: L10n.s.guardianTabAlerts, icon: "" }, { label: L10n.s.guardianTabWeek, icon: "" },
                      { label: L10n.s.guardianTabSettings, icon: "" }]
            selectedIndex: screen.tab
            changeAction: function(i) { screen.openTab(i) }
        }
        Item { width: 1; height: 12 }
    }

    Item {
        anchors { left: parent.left; right: parent.right; top: head.bottom; bottom: parent.bottom }
        Loader {
            anchors.fill: parent
            active: screen.opened[0]
            visible: screen.tab === 0
            sourceComponent: GuardianFeedPane { viewModel: vm; restFocus: () => header.focusTitle() }
        }
        Loader {
            anchors.fill: parent
            active: screen.opened[1]
            visible: screen.tab === 1
            sourceComponent: GuardianWeekPane { port: screen.port }
        }
        Loader {
            anchors.fill: parent
            active: screen.opened[2]
            visible: screen.tab === 2
            sourceComponent: GuardianAlertSettingsPane { viewModel: vm }
        }
    }

    // Closing the sheet reads the device's grants again.
    GrantTimeSheet {
        id: grantSheet
        port: screen.port
        messenger: snackMessenger
        onClosed: vm.grantSheetClosed(grantSheet.viewModel.deviceId)
    }

    SnackMessenger { id: snackMessenger }
    KitSnackBar {
        objectName: "guardianAlertsSnack"
        messenger: snackMessenger
    }
}
