import QtQuick
import QtQuick.Templates as T
import Murvello

// The task sheet: a modal bottom sheet that creates a task, or edits or deletes
// one. Every text, check and outcome comes from TaskSheetViewModel. The title
// and the actions stay in place; the form between them scrolls when the
// window is short.
KitBottomSheet {
    id: sheet
    property var port: null
    readonly property alias viewModel: vm
    // true after a save or a delete, false from the close button; unset when
    // dismissed. (A dialog's own `result` is its accept/reject code.)
    property var answer: undefined

    function openFor(taskId) {
        if (taskId && taskId.length > 0) {
            if (!vm.beginEdit(taskId)) return
        } else {
            vm.beginNew()
        }
        answer = undefined
        nameField.text = vm.name
        // A sheet dismissed with an empty name validated it on losing focus.
        nameField.reset()
        body.contentY = 0
        open()
        if (!vm.editing) nameField.input.forceActiveFocus()
    }

    TaskSheetViewModel {
        id: vm
        port: sheet.port
        onCloseRequested: (yes) => { sheet.answer = yes; sheet.close() }
    }

    title: vm.title
    sheetModel: vm
    surfaceColor: theme.colors.background
    height: Math.min(maxHeight, 28 + header.height + 18 + form.implicitHeight + footer.implicitHeight + 24)

    contentItem: Item {
        Item {
            id: header
            x: 20
            y: 28
            width: parent.width - 40
            height: Math.max(title.implicitHeight, closeButton.height)
            KitText {
                id: title
                objectName: "tasksSheetTitle"
                anchors.left: parent.left
                anchors.right: closeButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                text: vm.title
                textStyle: sheet.theme.text.headlineSmall
                Accessible.role: Accessible.Heading
            }
            Rectangle {
                id: closeButton
                anchors.right: parent.right
                width: 36
                height: 36
                radius: 18
                color: sheet.theme.colors.surfaceAlt
                KitIconButton {
                    objectName: "tasksSheetClose"
                    anchors.centerIn: parent
                    glyph: Icons.fromCodePoint(0xE1B2)
                    glyphSize: 18
                    glyphColor: sheet.theme.colors.textMuted
                    tooltip: L10n.s.tasksSheetClose
                    pressAction: () => { sheet.answer = false; sheet.close() }
                }
            }
        }

        Flickable {
            id: body
            objectName: "tasksSheetBody"
            anchors { left: parent.left; right: parent.right; top: header.bottom; topMargin: 18
                      bottom: footer.top }
            contentHeight: form.implicitHeight
            interactive: contentHeight > height
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            KitFocusScroller { flickable: body }

            Column {
                id: form
                x: 20
                width: body.width - 40
                spacing: 0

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
                    // The choices change in place, so a cell keeps the keyboard
                    // focus when the selection moves.
                    Repeater {
                        model: vm.icons
                        delegate: Rectangle {
                            id: cell
                            objectName: "tasksSheetIcon" + index
                            width: grid.cell
                            height: grid.cell
                            radius: 13
                            border.width: 1.5
                            color: model.selected ? sheet.theme.colors.brandSoft : sheet.theme.colors.surfaceAlt
                            border.color: model.selected ? sheet.theme.colors.brand : sheet.theme.colors.border
                            Behavior on color { ColorAnimation { duration: Design.motion(150) } }
                            // One choice of a group: voiced as a radio button.
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: model.semantics
                            Accessible.checkable: true
                            Accessible.checked: model.selected
                            Accessible.selectable: true
                            Accessible.selected: model.selected
                            Accessible.onPressAction: vm.iconIndex = index
                            Accessible.onToggleAction: vm.iconIndex = index
                            activeFocusOnTab: true
                            Keys.onPressed: (event) => cellPress.handleKey(event)
                            KitIcon {
                                anchors.centerIn: parent
                                glyph: model.glyph
                                size: 20
                                color: model.selected ? sheet.theme.colors.brand : sheet.theme.colors.textMuted
                                Accessible.ignored: true
                            }
                            KitPressArea {
                                id: cellPress
                                theme: sheet.theme
                                group: grid
                                groupColumns: grid.columns
                                ringRadius: 16
                                onActivated: vm.iconIndex = index
                            }
                        }
                    }
                }
                Item { width: 1; height: 18 }

                TaskSheetLabel { text: L10n.s.tasksSheetRepeat }
                Item { width: 1; height: 10 }
                Row {
                    id: repeats
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: vm.repeats
                        delegate: ChoicePill {
                            objectName: "tasksSheetRepeat" + index
                            width: (parent.width - 16) / 3
                            group: repeats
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
                    id: rewards
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: vm.rewards
                        delegate: ChoicePill {
                            objectName: "tasksSheetReward" + model.value
                            width: (parent.width - 16) / 3
                            group: rewards
                            label: model.label
                            semanticsLabel: model.semantics
                            selected: model.selected
                            tapAction: () => { vm.reward = model.value }
                        }
                    }
                }
            }
        }

        Column {
            id: footer
            x: 20
            width: parent.width - 40
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            spacing: 0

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
