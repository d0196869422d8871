import QtQuick
import QtQuick.Templates as T
import Murvello

// The task sheet: a modal bottom sheet that creates a task, or edits or deletes
// one. Every text, check and outcome comes from TaskSheetViewModel.
T.Popup {
    id: sheet
    property var theme: Design.theme
    property var port: null
    readonly property alias viewModel: vm
    // true after a save or a delete, false from the close button; unset when dismissed.
    property var result: undefined

    function openFor(taskId) {
        if (taskId && taskId.length > 0) {
            if (!vm.beginEdit(taskId)) return
        } else {
            vm.beginNew()
        }
        result = undefined
        nameField.text = vm.name
        open()
        if (!vm.editing) nameField.input.forceActiveFocus()
    }

    TaskSheetViewModel {
        id: vm
        port: sheet.port
        onCloseRequested: (answer) => { sheet.result = answer; sheet.close() }
    }

    parent: T.Overlay.overlay
    modal: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    width: parent ? Math.min(parent.width, 640) : 480
    height: parent ? Math.min(parent.height - 24, content.implicitHeight + 24 + 28) : 600
    padding: 0

    T.Overlay.modal: Rectangle { color: sheet.theme.components.bottomSheet.barrier }

    background: KitSheetBackground {
        theme: sheet.theme
        color: sheet.theme.colors.background
    }

    contentItem: Flickable {
        contentHeight: content.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            x: 20
            y: 28
            width: parent.width - 40
            spacing: 0

            Item {
                width: parent.width
                height: Math.max(title.implicitHeight, closeButton.height)
                KitText {
                    id: title
                    objectName: "tasksSheetTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: vm.title
                    textStyle: sheet.theme.text.headlineSmall
                }
                Rectangle {
                    id: closeButton
                    anchors.right: parent.right
                    width: 36
                    height: 36
                    radius: 18
                    color: sheet.theme.colors.surfaceAlt
                    KitIconButton {
                        anchors.centerIn: parent
                        glyph: Icons.fromCodePoint(0xE1B2)
                        glyphSize: 18
                        glyphColor: sheet.theme.colors.textMuted
                        tooltip: L10n.s.tasksSheetClose
                        pressAction: () => { sheet.result = false; sheet.close() }
                    }
                }
            }
            Item { width: 1; height: 18 }

            LabeledTextField {
                id: nameField
                objectName: "tasksSheetName"
                width: parent.width
                label: L10n.s.tasksSheetName
                hint: L10n.s.tasksSheetNameHint
                maxLength: 60
                validator: (text) => vm.validateName(text)
                errorText: vm.nameError
                onChanged: (text) => vm.name = text
                onSubmitted: if (vm.canSave) vm.save()
            }
            Item { width: 1; height: 18 }

            TaskSheetLabel { text: L10n.s.tasksSheetIcon }
            Item { width: 1; height: 10 }
            Grid {
                id: grid
                columns: 6
                rowSpacing: 10
                columnSpacing: 10
                readonly property real cell: (parent.width - 5 * columnSpacing) / 6
                Repeater {
                    model: vm.icons
                    delegate: Rectangle {
                        objectName: "tasksSheetIcon" + index
                        width: grid.cell
                        height: grid.cell
                        radius: 13
                        border.width: 1.5
                        color: model.selected ? sheet.theme.colors.brandSoft : sheet.theme.colors.surfaceAlt
                        border.color: model.selected ? sheet.theme.colors.brand : sheet.theme.colors.border
                        Behavior on color { ColorAnimation { duration: Design.motion(150) } }
                        Accessible.role: Accessible.Button
                        Accessible.name: model.semantics
                        Accessible.checkable: true
                        Accessible.checked: model.selected
                        Accessible.onPressAction: vm.iconIndex = index
                        KitIcon {
                            anchors.centerIn: parent
                            glyph: model.glyph
                            size: 20
                            color: model.selected ? sheet.theme.colors.brand : sheet.theme.colors.textMuted
                            Accessible.ignored: true
                        }
                        MouseArea { anchors.fill: parent; onClicked: vm.iconIndex = index }
                    }
                }
            }
            Item { width: 1; height: 18 }

            TaskSheetLabel { text: L10n.s.tasksSheetRepeat }
            Item { width: 1; height: 10 }
            Row {
                width: parent.width
                spacing: 8
                Repeater {
                    model: vm.repeats
                    delegate: ChoicePill {
                        objectName: "tasksSheetRepeat" + index
                        width: (parent.width - 16) / 3
                        label: model.label
                        selected: model.selected
                        tapAction: () => { vm.repeatIndex = index }
                    }
                }
            }
            Item { width: 1; height: 18 }

            TaskSheetLabel { text: L10n.s.tasksSheetReward }
            Item { width: 1; height: 10 }
            Row {
                width: parent.width
                spacing: 8
                Repeater {
                    model: vm.rewards
                    delegate: ChoicePill {
                        objectName: "tasksSheetReward" + model.value
                        width: (parent.width - 16) / 3
                        label: model.label
                        semanticsLabel: model.semantics
                        selected: model.selected
                        tapAction: () => { vm.reward = model.value }
                    }
                }
            }

            Item { visible: vm.sheetError.length > 0; width: 1; height: 16 }
            StatusCard {
                objectName: "tasksSheetError"
                readonly property string text: vm.sheetError
                visible: vm.sheetError.length > 0
                width: parent.width
                tone: "caution"
                icon: Icons.fromCodePoint(0xE193)
                title: vm.sheetError
            }
            Item { width: 1; height: 22 }

            PulsePrimaryButton {
                objectName: "tasksSheetSave"
                width: parent.width
                buttonHeight: 54
                label: vm.saveLabel
                busy: vm.busy
                pressAction: vm.canSave ? (() => vm.save()) : null
            }
            Item { visible: vm.editing; width: 1; height: 12 }
            PulseGhostButton {
                objectName: "tasksSheetDelete"
                visible: vm.editing
                width: parent.width
                buttonHeight: 48
                label: L10n.s.tasksSheetDelete
                leadingIcon: Icons.fromCodePoint(0xE18E)
                foregroundColor: sheet.theme.colors.critical
                borderColor: sheet.theme.withAlpha(sheet.theme.colors.critical, 0.4)
                pressAction: vm.busy ? null : (() => confirm.ask())
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "tasksDeleteConfirm"
        parent: T.Overlay.overlay
        title: L10n.s.tasksDeleteTitle
        message: L10n.s.tasksDeleteBody
        confirmLabel: L10n.s.tasksDeleteConfirm
        icon: Icons.fromCodePoint(0xE18E)
        destructive: true
        onAnswered: (confirmed) => { if (confirmed && sheet.opened) vm.remove() }
    }
}
