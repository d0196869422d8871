import QtQuick
import Murvello

// "Rules for <device>": another device's set, opened by the device detail once
// the set is stored here. Apps and Sites panes stay alive while the page is
// open; each change is saved by its pane, so closing has nothing to save.
Rectangle {
    id: screen
    objectName: "parentalRulesScreen"
    property var theme: Design.theme
    property var services: AppContext.blocking
    property var routePage: null
    property string ruleSetId
    property string deviceName
    property string devicePlatform
    property int selectedTab: 0
    // Its name in a page host.
    readonly property string title: L10n.s.parentalRulesTitle.arg(screen.deviceName)
    readonly property alias viewModel: vm
    readonly property alias appsTab: installed
    readonly property alias typedApps: typed
    readonly property alias sitesPane: sites
    readonly property alias pageHost: hoursHost
    signal closed()
    color: theme.colors.background

    ParentalRulesViewModel {
        id: vm
        services: screen.services
        ruleSetId: screen.ruleSetId
        devicePlatform: screen.devicePlatform
    }

    Column {
        id: top
        width: parent.width
        PulseHeader {
            width: parent.width
            title: screen.title
            showBack: true
            backAction: () => screen.closed()
        }
        Item { width: 1; height: 12 }
        PulseNote {
            objectName: "parentalRulesNote"
            x: 20
            width: parent.width - 40
            icon: Icons.info
            tone: "brand"
            text: L10n.s.parentalRulesNote
        }
        Item { width: 1; height: 12 }
        SegmentedTabs {
            objectName: "parentalRulesTabs"
            x: 20
            width: parent.width - 40
            selectedIndex: screen.selectedTab
            options: [
                { label: L10n.s.guardianBlockingTabApps, icon: Icons.layers },
                { label: L10n.s.blockingTabSites, icon: Icons.globe }
            ]
            changeAction: (index) => screen.selectedTab = index
        }
    }

    Item {
        anchors { left: parent.left; right: parent.right; top: top.bottom; bottom: parent.bottom }
        InstalledAppsTab {
            id: installed
            objectName: "parentalRulesInstalledApps"
            anchors.fill: parent
            visible: screen.selectedTab === 0 && vm.ownPlatform && !installed.viewModel.listsNone
            services: vm.ownPlatform ? screen.services : null
            subject: vm.subject
            onHoursRequested: (ruleId) => hoursHost.openPage(
                "qrc:/Murvello/features/blocking/ScheduleEditorScreen.qml",
                { services: screen.services, ruleId: ruleId, ruleSetId: screen.ruleSetId, devicePlatform: screen.devicePlatform,
                  hosted: true })
        }
        // Another platform's set, or this computer lists no application: the
        // identifiers are typed, as on the guardian's Blocking tab.
        CrossPlatformAppsEditor {
            id: typed
            objectName: "parentalRulesTypedApps"
            anchors.fill: parent
            readonly property bool wanted: !vm.ownPlatform || installed.viewModel.listsNone
            visible: screen.selectedTab === 0 && wanted
            services: wanted ? screen.services : null
            subject: vm.subject
            messenger: screen.services ? screen.services.messenger : null
        }
        BlockingSitesPane {
            id: sites
            objectName: "parentalRulesSitesPane"
            anchors.fill: parent
            visible: screen.selectedTab === 1
            services: screen.services
            subject: vm.subject
            messenger: screen.services ? screen.services.messenger : null
        }
    }

    SettingsPageHost { id: hoursHost }
}
