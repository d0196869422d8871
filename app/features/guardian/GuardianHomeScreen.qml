import QtQuick
import Murvello

// The guardian's Home tab: the selected child device, its protection, the
// Today | 7 days switch, the screen time with its change, the chart and apps,
// the latest activity and how often it arrives. Every decision is the view model's.
PulseTabScaffold {
    id: screen
    objectName: "guardianHomeScreen"
    property var port: AppContext.guardianPort
    property var routePage: null
    readonly property alias viewModel: vm
    // Read at start, the devices come a moment after the page: its controls
    // (and where the focus starts) come with them.
    readonly property bool opening: vm.state === GuardianHomeViewModel.Loading
    // Its first control (the children pill, the period switch) says nothing
    // of where the user is.
    readonly property string spokenOnOpen: L10n.s.guardianHomeTitle

    GuardianHomeViewModel { id: vm; port: screen.port }

    SkeletonList {
        visible: vm.state === GuardianHomeViewModel.Loading
        x: 20; y: 24
        width: parent.width - 40
        count: 3
    }
    LoadFailure {
        objectName: "guardianHomeFailed"
        visible: vm.state === GuardianHomeViewModel.Failed
        x: 20; y: 24
        width: parent.width - 40
        retryAction: function() { vm.retryDevices() }
    }
    Column {
        visible: vm.state === GuardianHomeViewModel.Empty
        width: parent.width
        PulseHeader { width: parent.width; title: L10n.s.guardianHomeTitle }
        EmptyState {
            objectName: "guardianNoDevice"
            width: parent.width
            icon: Icons.house
            title: L10n.s.guardianNoDeviceTitle
            message: L10n.s.guardianNoDeviceBody
            actionLabel: L10n.s.guardianNoDeviceAction
            action: function() { if (AppContext.appRouter) AppContext.appRouter.go("/resp/perfil") }
        }
    }

    Flickable {
        id: flick
        visible: vm.state === GuardianHomeViewModel.Device
        anchors.fill: parent
        contentHeight: page.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -64) vm.refresh()

        KitFocusScroller { flickable: flick }

        Column {
            id: page
            width: flick.width
            spacing: 0

            GuardianDeviceHeader { width: parent.width; port: screen.port }

            Item { width: 1; height: 4 }
            PulseNote {
                objectName: "guardianProtectionNote"
                visible: vm.protectionNote !== ""
                x: 20
                width: parent.width - 40
                tone: "caution"
                icon: Icons.shield
                text: vm.protectionNote
            }
            Item { visible: vm.protectionNote !== ""; width: 1; height: 12 }

            SegmentedTabs {
                objectName: "guardianPeriodTabs"
                x: 20
                width: parent.width - 40
                options: [{ label: L10n.s.guardianPeriodToday, icon: "" }, { label: L10n.s.guardianPeriodWeek, icon: "" }]
                selectedIndex: vm.periodIndex
                changeAction: function(i) { vm.setPeriod(i) }
            }
            Item { width: 1; height: 16 }

            Column {
                x: 20
                width: parent.width - 40
                spacing: 16

                GuardianSignInCard { visible: vm.signInCard; width: parent.width }
                SkeletonList { visible: vm.contentLoading; width: parent.width; count: 4 }

                Column {
                    id: content
                    visible: !vm.signInCard && !vm.contentLoading
                    width: parent.width
                    spacing: 16

                    // Total and change.
                    Column {
                        width: parent.width
                        spacing: 6
                        MonoKicker { text: vm.totalKicker }
                        KitText {
                            objectName: "guardianTotal"
                            text: vm.totalText
                            textStyle: screen.theme.text.displaySmall
                        }
                        StatePill {
                            objectName: "guardianDelta"
                            visible: vm.deltaVisible
                            label: vm.deltaText
                            tone: vm.deltaTone
                            icon: vm.deltaTrend < 0 ? Icons.fromCodePoint(0xE042) : vm.deltaTrend > 0 ? Icons.fromCodePoint(0xE04A) : ""
                        }
                    }

                    // Usage: collection notice, failure, no data, or the chart and apps.
                    StatusCard {
                        objectName: "guardianCollectionCard"
                        visible: vm.usageState === GuardianHomeViewModel.UsageCollection
                        width: parent.width
                        tone: vm.collectionTone
                        icon: Icons.chartColumn
                        title: vm.collectionTitle
                        body: vm.collectionBody
                    }
                    SkeletonList { visible: vm.usageState === GuardianHomeViewModel.UsageLoading; width: parent.width; count: 2 }
                    GuardianReadFailure {
                        objectName: "guardianUsageFailure"
                        visible: vm.usageState === GuardianHomeViewModel.UsageFailure
                        width: parent.width
                        kind: vm.usageFailure
                        retryAction: function() { vm.retryUsage() }
                    }
                    StatusCard {
                        objectName: "guardianNoData"
                        visible: vm.usageState === GuardianHomeViewModel.UsageNoData
                        width: parent.width
                        tone: "neutral"
                        icon: Icons.clock
                        title: L10n.s.guardianNoDataTitle
                        body: vm.noDataBody
                    }
                    Column {
                        visible: vm.usageState === GuardianHomeViewModel.UsageChart
                        width: parent.width
                        spacing: 12
                        UsageBarChart {
                            objectName: "guardianChart"
                            width: parent.width
                            values: vm.bars
                            max: vm.ceiling
                            maxLabel: vm.ceilingLabel
                            ticks: vm.ticks
                            semanticLabel: vm.chartLabel
                        }
                        Item {
                            width: parent.width
                            height: appsKicker.implicitHeight
                            MonoKicker { id: appsKicker; text: L10n.s.guardianAppsKicker }
                            MonoKicker { anchors.right: parent.right; text: vm.appsPeriod }
                        }
                        KitText {
                            visible: vm.appRows.count === 0
                            text: vm.noAppsText
                            textStyle: screen.theme.text.bodySmall
                        }
                        Repeater {
                            model: vm.appRows
                            delegate: GuardianAppRow { width: content.width; row: model.entry; first: index === 0 }
                        }
                    }

                    // Latest activity.
                    Column {
                        visible: vm.activityVisible
                        width: parent.width
                        spacing: 8
                        MonoKicker { text: L10n.s.guardianActivityKicker }
                        SkeletonList { visible: vm.activityState === GuardianHomeViewModel.ActivityLoading; width: parent.width; count: 3 }
                        GuardianReadFailure {
                            objectName: "guardianActivityFailure"
                            visible: vm.activityState === GuardianHomeViewModel.ActivityFailure
                            width: parent.width
                            kind: vm.activityFailure
                            retryAction: function() { vm.retryActivity() }
                        }
                        KitText {
                            objectName: "guardianNoActivity"
                            visible: vm.activityState === GuardianHomeViewModel.ActivityEmpty
                            text: vm.noActivityText
                            textStyle: screen.theme.text.bodySmall
                        }
                        Repeater {
                            model: vm.activityState === GuardianHomeViewModel.ActivityList ? vm.activityRows : []
                            delegate: GuardianActivityRow {
                                width: content.width
                                row: model.entry
                                wide: vm.periodIndex === 1
                            }
                        }
                    }

                    PulseNote {
                        width: parent.width
                        icon: Icons.info
                        text: vm.footnote
                    }
                }
            }
        }
    }
}
