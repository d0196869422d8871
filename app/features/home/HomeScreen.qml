import QtQuick
import Murvello

// The personal home: the balance, protection with the modes in force, today's
// screen time, and, when they have something to show, today's tasks, the
// credits running now and today's latest activity.
PulseTabScaffold {
    id: screen
    objectName: "homeScreen"
    property var home: AppContext.homeState
    property var tasks: AppContext.tasksPort
    property var reports: AppContext.usageReports
    property var routePage: null
    readonly property bool inShell: !!(routePage && routePage.shell)
    // Its first control (the balance pill) says nothing of where the user is.
    readonly property string spokenOnOpen: L10n.s.homeTitle

    StatsViewModel { id: usage; reports: screen.reports }
    // The balance pill's texts.
    TasksViewModel { id: balance; port: screen.tasks }
    Connections {
        target: screen.home
        function onMessage(text) { snack.show(text) }
    }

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
                title: L10n.s.homeTitle
                trailing: FolegoBalancePill {
                    objectName: "homeBalancePill"
                    label: balance.balanceLabel
                    semanticsLabel: balance.balanceSemantics
                    ledger: screen.tasks ? screen.tasks.ledger : null
                }
            }

            Column {
                x: 20
                width: Math.min(parent.width - 40, 720)
                spacing: 24

                Column {
                    objectName: "homeProtectionSection"
                    width: parent.width
                    spacing: 8
                    HomeSectionHeader {
                        title: L10n.s.homeProtectionHeader
                        shortcutLabel: L10n.s.homeShortcutBlocking
                        branchIndex: 1
                        inShell: screen.inShell
                    }
                    ProtectionCard {
                        width: parent.width
                        theme: screen.theme
                        modes: modesLine
                    }
                }

                Column {
                    objectName: "homeUsageSection"
                    width: parent.width
                    spacing: 8
                    HomeSectionHeader {
                        title: L10n.s.homeUsageHeader
                        shortcutLabel: L10n.s.homeShortcutStats
                        branchIndex: 2
                        inShell: screen.inShell
                    }
                    SkeletonList {
                        visible: usage.state === StatsViewModel.Loading
                        width: parent.width
                        count: 2
                    }
                    PulseNote {
                        objectName: "homeNotMeasured"
                        visible: usage.state === StatsViewModel.Unsupported
                        width: parent.width
                        icon: Icons.info
                        text: L10n.s.homeNotMeasured
                    }
                    StatusCard {
                        objectName: "homeUsageAccess"
                        visible: usage.state === StatsViewModel.PermissionMissing
                        width: parent.width
                        theme: screen.theme
                        tone: "brand"
                        icon: Icons.chartColumn
                        title: L10n.s.homeAccessTitle
                        body: L10n.s.homeAccessBody
                        action: PulseGhostButton {
                            label: L10n.s.homeAccessButton
                            buttonHeight: 54
                            pressAction: () => consent.active = true
                        }
                    }
                    StatusCard {
                        objectName: "homeUsageFailure"
                        visible: usage.state === StatsViewModel.Failed
                        width: parent.width
                        theme: screen.theme
                        tone: "caution"
                        icon: Icons.clockAlert
                        title: L10n.s.homeFailureTitle
                        action: PulseGhostButton {
                            label: L10n.s.homeFailureButton
                            buttonHeight: 54
                            pressAction: () => usage.retry()
                        }
                    }
                }

                Column {
                    objectName: "homeTasksSection"
                    visible: !!screen.home && screen.home.showTasks
                    width: parent.width
                    spacing: 8
                    HomeSectionHeader {
                        title: L10n.s.homeTasksHeader
                        trailingText: screen.home ? screen.home.tasksCount : ""
                        shortcutLabel: L10n.s.homeShortcutTasks
                        branchIndex: 3
                        inShell: screen.inShell
                    }
                    PulseCard {
                        width: parent.width
                        theme: screen.theme
                        Column {
                            width: parent.width
                            Repeater {
                                model: screen.home ? screen.home.taskRows : null
                                delegate: HomeTaskRow {
                                    required property var entry
                                    required property int index
                                    width: parent.width
                                    theme: screen.theme
                                    name: entry.name
                                    done: entry.done
                                    reward: entry.reward
                                    divider: index > 0
                                    onTapped: screen.home.tapTask(entry.taskId)
                                }
                            }
                        }
                    }
                }

                Column {
                    objectName: "homeNowSection"
                    visible: !!screen.home && screen.home.showNow
                    width: parent.width
                    spacing: 8
                    HomeSectionHeader {
                        title: L10n.s.homeNowHeader
                        shortcutLabel: L10n.s.homeShortcutBlocking
                        branchIndex: 1
                        inShell: screen.inShell
                    }
                    Repeater {
                        model: screen.home ? screen.home.nowRows : null
                        delegate: HomeCreditRow {
                            required property var entry
                            width: parent.width
                            theme: screen.theme
                            target: entry.target
                            countdown: entry.countdown
                            semantics: entry.semantics
                        }
                    }
                }

                Column {
                    objectName: "homeActivitySection"
                    visible: !!screen.home && screen.home.showActivity
                    width: parent.width
                    spacing: 8
                    HomeSectionHeader {
                        title: L10n.s.homeActivityHeader
                        shortcutLabel: L10n.s.homeShortcutBlocking
                        branchIndex: 1
                        inShell: screen.inShell
                    }
                    Repeater {
                        model: screen.home ? screen.home.activityRows : null
                        delegate: HomeActivityRow {
                            required property var entry
                            width: parent.width
                            theme: screen.theme
                            time: entry.time
                            title: entry.title
                            subtitle: entry.subtitle
                            tone: entry.tone
                        }
                    }
                }
            }
        }
    }

    // The modes in force, carried by the protection card under its title.
    Row {
        id: modesLine
        objectName: "homeModes"
        visible: !!screen.home && screen.home.modesLine !== ""
        spacing: 6
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: Icons.layers
            size: 16
            color: screen.theme.colors.brand
        }
        KitText {
            objectName: "homeModesLine"
            anchors.verticalCenter: parent.verticalCenter
            text: screen.home ? screen.home.modesLine : ""
            textStyle: screen.theme.text.labelLarge.withColor(screen.theme.colors.textPrimary)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // The usage-access consent; its answer is not used here.
    UsageConsentOverlay { id: consent }

    ProtectionSnack {
        id: snack
        objectName: "homeSnackBar"
        theme: screen.theme
    }
}
