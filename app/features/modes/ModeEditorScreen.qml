import QtQuick
import Murvello

// "New mode" / "Edit mode": name, schedule and the apps of one mode, typed, or
// ticked in the subject's list for an Android set; this device's own set from
// the route "/blocklist/mode" (query "modo" to edit) unless a subject is handed.
// Decisions live in ModeEditorViewModel.
Rectangle {
    id: screen
    objectName: "modeEditorScreen"
    property var theme: Design.theme
    property var services: AppContext.blocking
    property var routePage: null
    // Whose set: this device's own unless the opener hands another subject.
    property var subject: services ? services.personalSubject : null
    property string modeId: routePage && routePage.query && routePage.query.modo ? routePage.query.modo : ""
    readonly property alias viewModel: vm
    // What the page is called where it is pushed (a screen reader's dialog name).
    readonly property string title: vm.title
    color: theme.colors.background

    function close() {
        if (AppContext.appRouter && AppContext.appRouter.canPop) AppContext.appRouter.pop()
    }

    ModeEditorViewModel {
        id: vm
        services: screen.services
        subject: screen.subject
        messenger: screen.services ? screen.services.messenger : null
        modeId: screen.modeId
        onFieldCleared: executableField.text = ""
        onCloseRequested: screen.close()
    }

    ConfirmDialog {
        id: deleteDialog
        objectName: "modeDeleteDialog"
        parent: screen
        title: vm.deleteTitle
        message: L10n.s.modesDeleteBody
        confirmLabel: L10n.s.modesDelete
        icon: Icons.trash2
        onAnswered: (yes) => { if (yes) vm.deleteMode() }
    }

    PulseHeader {
        id: header
        width: parent.width
        title: vm.title
        showBack: true
        backAction: () => screen.close()
    }

    Column {
        anchors.top: header.bottom
        anchors.topMargin: 16
        x: 20
        width: parent.width - 40
        SkeletonList { objectName: "modeEditorLoading"; visible: vm.loading; width: parent.width; count: 4 }
        LoadFailure {
            objectName: "modeEditorFailed"
            visible: vm.failed
            width: parent.width
            storageFault: vm.failureKind === ModeEditorViewModel.FailureStorage
            retryAction: () => vm.retry()
        }
        EmptyState {
            objectName: "modeEditorMissing"
            visible: vm.missing
            width: parent.width
            icon: Icons.fileX
            title: L10n.s.modesGone
            message: L10n.s.modesGoneBody
            actionLabel: L10n.s.modesBack
            action: () => screen.close()
        }
    }

    Flickable {
        id: flick
        readonly property bool editing: !vm.loading && !vm.failed && !vm.missing
        visible: editing
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: bar.top }
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: body
            x: 20
            y: 16
            width: Math.min(flick.width - 40, 720)
            spacing: 16
            LabeledTextField {
                id: nameField
                objectName: "modeNameField"
                width: parent.width
                label: L10n.s.modesNameLabel
                hint: L10n.s.modesNameHint
                text: vm.name
                errorText: vm.nameError
                onChanged: (text) => vm.setName(text)
            }
            ScheduleForm {
                objectName: "modeScheduleForm"
                width: parent.width
                viewModel: vm.schedule
                allTheTimeBody: L10n.s.modesAllTimeNote
                chosenHoursBody: L10n.s.modesChosenHoursNote
            }
            MonoKicker { text: L10n.s.modesAppsKicker }
            // Android: the apps the subject's device reported, ticked in a list.
            Column {
                objectName: "modeAppList"
                visible: vm.listsApps
                width: parent.width
                spacing: 8
                SkeletonList { visible: vm.appsState === ModeEditorViewModel.AppsLoading; width: parent.width; count: 4 }
                LoadFailure {
                    objectName: "modeAppsLoadFailed"
                    visible: vm.appsState === ModeEditorViewModel.AppsFailed && vm.appsFailureKind === ReadFailure.NoFailure
                    width: parent.width
                    retryAction: () => vm.retryApps()
                }
                GuardianReadFailure {
                    objectName: "modeAppsFailed"
                    visible: vm.appsState === ModeEditorViewModel.AppsFailed && vm.appsFailureKind !== ReadFailure.NoFailure
                    width: parent.width
                    kind: vm.appsFailureKind !== ReadFailure.NoFailure ? vm.appsFailureKind : ReadFailure.Retry
                    retryAction: () => vm.retryApps()
                }
                StatusCard {
                    objectName: "modeAppsNotArrived"
                    visible: vm.appsNotArrived !== ""
                    width: parent.width
                    tone: "neutral"
                    icon: Icons.layers
                    title: L10n.s.guardianBlockingNoListTitle
                    body: vm.appsNotArrived
                }
                KitText {
                    objectName: "modeNoApps"
                    visible: vm.noAppsText !== ""
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: vm.noAppsText
                    textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
                }
                // An app ticked changes its own row only: the rows keep the keyboard's focus.
                Repeater {
                    model: vm.appOptions
                    delegate: Item {
                        required property var model
                        readonly property var option: model
                        objectName: "modeApp_" + option.identifier
                        width: parent.width
                        height: 56
                        KitPressArea {
                            anchors.fill: parent
                            onActivated: vm.toggleApp(option.identifier, option.label)
                        }
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            spacing: 12
                            AppLetterAvatar {
                                anchors.verticalCenter: parent.verticalCenter
                                size: 38
                                label: option.label
                                identifier: option.identifier
                            }
                            KitText {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 38 - 12 - box.width - 12
                                text: option.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textStyle: screen.theme.text.bodyMedium
                            }
                            PulseCheckbox {
                                id: box
                                objectName: "modeAppCheck"
                                anchors.verticalCenter: parent.verticalCenter
                                value: option.selected
                                changeAction: (on) => vm.toggleApp(option.identifier, option.label)
                            }
                        }
                    }
                }
            }
            PulseNote {
                visible: !vm.listsApps
                width: parent.width
                tone: "brand"
                text: vm.typedAppsNote
            }
            Row {
                visible: !vm.listsApps
                width: parent.width
                spacing: 12
                LabeledTextField {
                    id: executableField
                    objectName: "modeExecutableField"
                    width: parent.width - addApp.width - 12
                    label: L10n.s.modesExecutableLabel
                    hint: L10n.s.modesExecutableHint
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    onSubmitted: (text) => vm.includeTyped(text)
                }
                PulsePrimaryButton {
                    id: addApp
                    objectName: "modeAddApp"
                    width: 140
                    label: L10n.s.modesAddApp
                    pressAction: () => vm.includeTyped(executableField.text)
                }
            }
            Flow {
                visible: !vm.listsApps
                width: parent.width
                spacing: 8
                Repeater {
                    model: vm.chips
                    delegate: Rectangle {
                        required property var model
                        objectName: "modeChip_" + model.key
                        height: 34
                        width: chipText.implicitWidth + 48
                        radius: 17
                        color: screen.theme.colors.surfaceAlt
                        border.color: screen.theme.colors.border
                        KitText {
                            id: chipText
                            objectName: "modeChipText"
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            text: model.identifier
                        }
                        KitIconButton {
                            objectName: "modeChipRemove"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: Icons.circleMinus
                            tooltip: model.tooltip
                            pressAction: () => vm.removeApp(model.key)
                        }
                    }
                }
            }
            BlockingNote { width: parent.width; text: vm.modesNote; visible: text !== "" }
            PulseTextAction {
                objectName: "modeDelete"
                visible: !vm.isNew
                enabled: !vm.busy
                label: L10n.s.modesDelete
                color: screen.theme.colors.critical
                pressAction: () => deleteDialog.ask()
            }
        }
    }

    Rectangle {
        id: bar
        visible: flick.editing
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: visible ? 86 : 0
        color: screen.theme.colors.background
        PulseDivider { width: parent.width }
        PulsePrimaryButton {
            objectName: "modeSave"
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(parent.width - 40, 320)
            label: L10n.s.modesSave
            leadingIcon: Icons.check
            busy: vm.busy
            pressAction: () => vm.save(executableField.text)
        }
    }
}
