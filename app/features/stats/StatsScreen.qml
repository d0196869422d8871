import QtQuick
import Murvello

// The Stats tab: the screen time of this computer for a day, a week or a
// month, or why there is none to show.
PulseTabScaffold {
    id: screen
    objectName: "statsScreen"
    property var reports: AppContext.usageReports
    property var tasks: AppContext.tasksPort
    property var routePage: null
    readonly property alias viewModel: vm

    StatsViewModel { id: vm; reports: screen.reports }
    // The balance pill's texts.
    TasksViewModel { id: balance; port: screen.tasks }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: page.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: page
            width: flick.width
            spacing: 16

            PulseHeader {
                width: parent.width
                title: L10n.s.statsTitle
                trailing: FolegoBalancePill {
                    objectName: "statsBalancePill"
                    label: balance.balanceLabel
                    semanticsLabel: balance.balanceSemantics
                    ledger: screen.tasks ? screen.tasks.ledger : null
                }
            }
            Column {
                x: 20
                width: Math.min(parent.width - 40, 720)
                spacing: 16

                SegmentedTabs {
                    objectName: "statsTabs"
                    visible: vm.showControls
                    width: parent.width
                    options: [{ label: L10n.s.statsDay }, { label: L10n.s.statsWeek }, { label: L10n.s.statsMonth }]
                    selectedIndex: vm.period
                    changeAction: function(index) { vm.selectPeriod(index) }
                }
                Row {
                    objectName: "statsPeriodHeader"
                    visible: vm.showControls
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 12
                    KitIconButton {
                        enabled: false
                        glyph: String.fromCodePoint(0xE06E)
                        tooltip: L10n.s.statsPrevious
                    }
                    KitText {
                        objectName: "statsPeriodLabel"
                        width: Math.max(150, implicitWidth)
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: vm.label.toUpperCase()
                        textStyle: screen.theme.mono(screen.theme.colors.textPrimary, 13, 600)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    KitIconButton {
                        objectName: "statsNext"
                        enabled: vm.nextEnabled
                        glyph: String.fromCodePoint(0xE06F)
                        tooltip: L10n.s.statsNext
                        pressAction: function() { vm.next() }
                    }
                }

                SkeletonList {
                    visible: vm.state === StatsViewModel.Loading
                    width: parent.width
                    count: 4
                }
                LoadFailure {
                    objectName: "statsFailed"
                    visible: vm.state === StatsViewModel.Failed
                    width: parent.width
                    // The usage comes from this device's protection service.
                    serviceFault: true
                    retryAction: () => vm.retry()
                }
                PulseCard {
                    objectName: "statsNotMeasured"
                    visible: vm.state === StatsViewModel.Unsupported
                    width: parent.width
                    Column {
                        width: parent.width
                        spacing: 8
                        KitIcon {
                            glyph: String.fromCodePoint(0xE068)
                            size: 28
                            color: screen.theme.colors.brand
                        }
                        KitText {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: L10n.s.statsNotMeasuredTitle
                            textStyle: screen.theme.text.titleMedium
                        }
                        KitText {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: L10n.s.statsNotMeasuredBody
                            textStyle: screen.theme.text.bodyMedium.withColor(screen.theme.colors.textMuted)
                        }
                    }
                }
                PulseCard {
                    objectName: "statsPermission"
                    visible: vm.state === StatsViewModel.PermissionMissing
                    width: parent.width
                    Column {
                        width: parent.width
                        spacing: 8
                        KitText {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: L10n.s.statsPermissionTitle
                            textStyle: screen.theme.text.titleMedium
                        }
                        KitText {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: L10n.s.statsPermissionBody
                            textStyle: screen.theme.text.bodyMedium.withColor(screen.theme.colors.textMuted)
                        }
                        PulsePrimaryButton {
                            objectName: "statsPermissionButton"
                            theme: screen.theme
                            width: parent.width
                            label: L10n.s.statsPermissionButton
                            pressAction: () => consent.active = true
                        }
                    }
                }
            }
        }
    }

    // The usage-access consent; once allowed, the report is read again.
    UsageConsentOverlay {
        id: consent
        objectName: "statsConsent"
        onAnswered: allowed => { if (allowed) vm.retry() }
    }
}
