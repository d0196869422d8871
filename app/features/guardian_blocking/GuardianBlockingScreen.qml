import QtQuick
import Murvello

// The guardian's "Blocking" tab: whose device, which parental set and whether
// it has reached the device, then the Apps / Sites / Modes panes over that set.
// The tab index outlives a change of device; the panes are built afresh.
PulseTabScaffold {
    id: screen
    objectName: "guardianBlockingScreen"
    property var theme: Design.theme
    property var port: AppContext.guardianPort
    property var services: AppContext.blocking
    property var routePage: null
    property int selectedTab: 0
    readonly property alias viewModel: vm
    readonly property var messenger: services ? services.messenger : null
    readonly property var editor: editorLoader.item

    GuardianBlockingViewModel {
        id: vm
        port: screen.port
        services: screen.services
    }
    GuardianDeviceHeaderModel { id: devices; port: screen.port }

    Column {
        id: top
        width: parent.width
        PulseHeader {
            width: parent.width
            title: L10n.s.guardianBlockingTitle
            trailing: StatePill {
                objectName: "guardianBlockingRulePill"
                visible: vm.ruleCountText !== ""
                tone: "brand"
                label: vm.ruleCountText
            }
        }
        Item {
            visible: vm.deviceId !== ""
            x: 20
            width: parent.width - 40
            height: Math.max(vm.pickerEnabled ? 48 : 0, subtitle.implicitHeight + 8)
            Accessible.role: vm.pickerEnabled ? Accessible.Button : Accessible.StaticText
            Accessible.name: vm.subtitle
            Accessible.description: vm.pickerEnabled ? L10n.s.guardianBlockingPickHint : ""
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                KitText {
                    id: subtitle
                    objectName: "guardian-blocking-subtitle"
                    text: vm.subtitle
                    textFormat: Text.PlainText
                    textStyle: screen.theme.text.bodyMedium.withColor(screen.theme.colors.textMuted)
                }
                KitIcon {
                    visible: vm.pickerEnabled
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.chevronRight
                    size: 16
                    color: screen.theme.colors.textMuted
                }
            }
            KitPressArea {
                objectName: "guardianBlockingPicker"
                anchors.fill: parent
                enabled: vm.pickerEnabled
                onActivated: picker.open()
            }
        }
        Row {
            objectName: "guardianBlockingPropagation"
            visible: vm.propagationText !== ""
            x: 20
            width: parent.width - 40
            spacing: 6
            readonly property color tint: vm.propagationTone === "positive" ? screen.theme.colors.positiveText
                : vm.propagationTone === "caution" ? screen.theme.colors.cautionText : screen.theme.colors.textMuted
            KitIcon {
                glyph: vm.propagationTone === "positive" ? Icons.circleCheck
                    : vm.propagationTone === "caution" ? Icons.clockAlert : Icons.circleHelp
                size: 16
                color: parent.tint
            }
            KitText {
                objectName: "guardianBlockingPropagationText"
                width: parent.width - 22
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: vm.propagationText
                textStyle: screen.theme.text.bodySmall.withColor(parent.tint)
            }
        }
        Item { width: 1; height: 12 }
    }

    Item {
        anchors { left: parent.left; right: parent.right; top: top.bottom; bottom: parent.bottom }

        SkeletonList {
            objectName: "guardianBlockingSkeleton"
            visible: vm.state === GuardianBlockingViewModel.Loading || vm.state === GuardianBlockingViewModel.TargetLoading || vm.state === GuardianBlockingViewModel.DocumentLoading
            x: 20
            width: parent.width - 40
            count: 4
        }
        LoadFailure {
            objectName: "guardianBlockingFailure"
            visible: vm.state === GuardianBlockingViewModel.Failed || vm.state === GuardianBlockingViewModel.TargetFailed || vm.state === GuardianBlockingViewModel.DocumentFailed
            x: 20
            width: parent.width - 40
            retryAction: () => vm.retry()
        }
        EmptyState {
            objectName: "guardianBlockingNoDevice"
            visible: vm.state === GuardianBlockingViewModel.NoDevice
            x: 20
            width: parent.width - 40
            icon: Icons.shieldUser
            title: L10n.s.guardianBlockingNoDeviceTitle
            message: L10n.s.guardianBlockingNoDeviceBody
            actionLabel: L10n.s.guardianBlockingNoDeviceAction
            action: () => { if (AppContext.appRouter) AppContext.appRouter.go("/resp/perfil") }
        }
        EmptyState {
            objectName: "guardianBlockingNoRules"
            visible: vm.state === GuardianBlockingViewModel.NoRules
            x: 20
            width: parent.width - 40
            icon: Icons.shield
            title: L10n.s.guardianBlockingNoRulesTitle
            message: L10n.s.guardianBlockingNoRulesBody
            actionLabel: L10n.s.guardianBlockingNoRulesAction
            action: () => { if (AppContext.appRouter) AppContext.appRouter.push(vm.deviceLocation) }
        }
        // Rebuilt for each device and set: the panes never show another child's state.
        Loader {
            id: editorLoader
            anchors.fill: parent
            visible: vm.state === GuardianBlockingViewModel.Editor
            active: vm.subject !== null
            sourceComponent: editorComponent
        }
    }

    Component {
        id: editorComponent
        Item {
            readonly property alias appsPane: apps
            readonly property alias androidAppsPane: androidApps
            readonly property alias sitesPane: sites
            readonly property alias modesPane: modes
            SegmentedTabs {
                id: tabs
                objectName: "guardianBlockingTabs"
                x: 20
                width: parent.width - 40
                selectedIndex: screen.selectedTab
                options: [
                    { label: L10n.s.guardianBlockingTabApps, icon: Icons.layers },
                    { label: L10n.s.blockingTabSites, icon: Icons.globe },
                    { label: L10n.s.blockingTabModes, icon: Icons.moon }
                ]
                changeAction: (index) => screen.selectedTab = index
            }
            Item {
                anchors { left: parent.left; right: parent.right; top: tabs.bottom; topMargin: 8; bottom: parent.bottom }
                CrossPlatformAppsEditor {
                    id: apps
                    objectName: "guardianBlockingAppsPane"
                    anchors.fill: parent
                    visible: screen.selectedTab === 0 && !vm.android
                    services: vm.android ? null : screen.services
                    subject: vm.subject
                    messenger: screen.messenger
                }
                GuardianAppsPane {
                    id: androidApps
                    objectName: "guardianBlockingAndroidApps"
                    anchors.fill: parent
                    visible: screen.selectedTab === 0 && vm.android
                    port: vm.android ? screen.port : null
                    services: screen.services
                    subject: vm.subject
                    messenger: screen.messenger
                }
                BlockingSitesPane {
                    id: sites
                    objectName: "guardianBlockingSitesPane"
                    anchors.fill: parent
                    visible: screen.selectedTab === 1
                    services: screen.services
                    subject: vm.subject
                    messenger: screen.messenger
                }
                BlockingModesPane {
                    id: modes
                    objectName: "guardianBlockingModesPane"
                    anchors.fill: parent
                    visible: screen.selectedTab === 2
                    services: screen.services
                    subject: vm.subject
                    messenger: screen.messenger
                }
            }
        }
    }

    GuardianDevicePicker {
        id: picker
        rows: devices.pickerRows
        onPicked: (deviceId) => { devices.select(deviceId); picker.close() }
    }
}
