import QtQuick
import QtQuick.Shapes
import Murvello

// The tasks tab: header with the balance pill, today's card, the focus card,
// the list (or three suggestions when it is empty), the create tile and a note.
// Every text and decision comes from TasksViewModel.
PulseTabScaffold {
    id: screen
    objectName: "tasksScreen"
    // The tasks port of the composed app (the app context's `tasksPort`) or a
    // test's stand-in; the router hands in its page descriptor.
    property var port: AppContext.tasksPort
    property var routePage: null
    readonly property alias viewModel: vm
    readonly property alias sheet: sheet
    readonly property alias snackText: snack.text

    TasksViewModel {
        id: vm
        port: screen.port
        onMessage: (text) => snack.show(text)
        onOpenSheet: (taskId) => sheet.openFor(taskId)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: page.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        KitFocusScroller { flickable: flick }

        Column {
            id: page
            width: flick.width
            spacing: 0

            PulseHeader {
                width: parent.width
                title: L10n.s.tasksTitle
                trailing: FolegoBalancePill {
                    objectName: "tasksBalancePill"
                    label: vm.balanceLabel
                    semanticsLabel: vm.balanceSemantics
                    ledger: screen.port ? screen.port.ledger : null
                }
            }
            Item { width: 1; height: 12 }

            Item {
                x: 20
                width: parent.width - 40
                height: body.implicitHeight

                SkeletonList {
                    visible: vm.loading
                    width: parent.width
                    count: 3
                }
                LoadFailure {
                    visible: vm.failed
                    width: parent.width
                    // Tasks live on this device only.
                    storageFault: true
                    retryAction: () => vm.retry()
                }
                Column {
                    id: body
                    visible: !vm.loading && !vm.failed
                    width: parent.width
                    spacing: 0

                    TasksTodayCard {
                        visible: vm.showTodayCard
                        width: parent.width
                        viewModel: vm
                    }
                    Item { visible: vm.showTodayCard; width: 1; height: 16 }

                    FocusCard {
                        objectName: "tasksFocusCard"
                        width: parent.width
                        session: screen.port ? screen.port.focusSession : null
                    }
                    Item { width: 1; height: 18 }

                    // Suggestions of an empty list.
                    Column {
                        visible: vm.showSuggestions
                        width: parent.width
                        EmptyState {
                            objectName: "tasksEmptyState"
                            width: parent.width
                            compact: true
                            icon: Icons.fromCodePoint(0xE1D0)
                            title: L10n.s.tasksEmptyTitle
                            message: L10n.s.tasksEmptyBody
                        }
                        MonoKicker { text: L10n.s.tasksToGetStarted }
                        Item { width: 1; height: 4 }
                        Repeater {
                            model: vm.suggestions
                            delegate: Column {
                                width: parent.width
                                PulseDivider { visible: index > 0; width: parent.width }
                                TaskRow {
                                    objectName: "tasksSuggestion" + index
                                    width: parent.width
                                    name: model.name
                                    glyph: model.glyph
                                    detail: model.detail
                                    semantics: model.semantics
                                    hue: vm.hueColor(screen.theme.colors.taskHues, index)
                                    hueSoft: vm.hueSoft(screen.theme.colors.taskHues, index)
                                    suggestion: true
                                    onTapped: vm.createSuggestion(index)
                                }
                            }
                        }
                    }

                    // The list.
                    Column {
                        visible: !vm.showSuggestions
                        width: parent.width
                        Item {
                            width: parent.width
                            height: kicker.implicitHeight
                            MonoKicker { id: kicker; text: L10n.s.tasksMyTasks }
                            MonoKicker {
                                objectName: "tasksTotal"
                                anchors.right: parent.right
                                text: vm.totalText
                            }
                        }
                        Item { width: 1; height: 4 }
                        Repeater {
                            model: vm.rows
                            delegate: Column {
                                width: parent.width
                                PulseDivider { visible: index > 0; width: parent.width }
                                TaskRow {
                                    objectName: "tasksRow_" + model.taskId
                                    width: parent.width
                                    name: model.name
                                    glyph: model.glyph
                                    detail: model.detail
                                    semantics: model.semantics
                                    done: model.done
                                    due: model.due
                                    hue: vm.hueColor(screen.theme.colors.taskHues, index)
                                    hueSoft: vm.hueSoft(screen.theme.colors.taskHues, index)
                                    onTapped: vm.tapRow(index)
                                    onLongPressed: vm.editRow(index)
                                }
                            }
                        }
                    }

                    Item { width: 1; height: 14 }
                    TasksCreateTile {
                        objectName: "tasksCreate"
                        width: parent.width
                        enabled: vm.createEnabled
                        onActivated: vm.openCreate()
                    }
                    Item { visible: vm.limitReached; width: 1; height: 8 }
                    KitText {
                        objectName: "tasksLimitText"
                        visible: vm.limitReached
                        width: parent.width
                        wrapMode: Text.WordWrap
                        text: L10n.s.tasksLimitReached
                        textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
                    }
                    Item { width: 1; height: 16 }
                    Row {
                        width: parent.width
                        spacing: 10
                        KitIcon {
                            glyph: Icons.fromCodePoint(0xE0F9)
                            size: 16
                            color: screen.theme.colors.textSubtle
                        }
                        KitText {
                            objectName: "tasksNote"
                            width: parent.width - 26
                            wrapMode: Text.WordWrap
                            text: L10n.s.tasksNote
                            textStyle: screen.theme.text.labelSmall.withWeight(400).withColor(screen.theme.colors.textSubtle)
                        }
                    }
                }
            }
        }
    }

    TaskSheet {
        id: sheet
        objectName: "tasksSheet"
        port: screen.port
    }

    // A plain snack bar that does not persist. An alert for assistive
    // technology: each message shows it anew, which is what a screen reader
    // announces.
    Rectangle {
        id: snack
        objectName: "tasksSnackBar"
        property string text
        function show(message) {
            visible = false
            text = message
            visible = true
            hideTimer.restart()
        }
        visible: false
        Accessible.role: Accessible.Notification
        Accessible.name: text
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 40, snackLabel.implicitWidth + 40)
        height: snackLabel.implicitHeight + 28
        radius: 12
        color: screen.theme.colors.ink
        KitText {
            id: snackLabel
            anchors.centerIn: parent
            width: Math.min(implicitWidth, screen.width - 80)
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: snack.text
            textStyle: screen.theme.text.bodyMedium.withColor(screen.theme.colors.onInk)
            Accessible.ignored: true
        }
        Timer { id: hideTimer; interval: 4000; onTriggered: snack.visible = false }
    }
}
