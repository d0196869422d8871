import QtQuick
import QtTest
import Murvello

// Form and dialog flows as a person drives them: type, leave the field, submit,
// press buttons, dismiss.
Item {
    id: stage
    width: 600
    height: 700

    Item {
        id: elsewhere
        focus: false
        width: 10
        height: 10
        activeFocusOnTab: true
    }

    TestCase {
        id: testCase
        name: "KitForms"
        when: windowShown

        function initTestCase() { Design.reduceMotion = true; L10n.setLocale("en") }
        function cleanupTestCase() { Design.reduceMotion = false }

        Component {
            id: pinField
            LabeledTextField {
                y: 20
                width: 400
                label: "New PIN"
                maxLength: 8
                inputFilter: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                validator: function(text) { return KitValidators.pin(text) }
            }
        }
        Component { id: pinForm; PinForm { y: 20; width: 400 } }
        Component {
            id: dialog
            ConfirmDialog {
                title: "Delete the task?"
                message: "It cannot be undone."
                confirmLabel: "Delete"
                icon: Icons.trash2
            }
        }

        // A picker and a dialog declared deep in a scrolled form, as a schedule
        // form declares them.
        Component {
            id: scrolledForm
            Flickable {
                width: 300
                height: 200
                x: 250
                contentHeight: 2000
                contentY: 1200
                property alias picker: picker
                property alias remove: remove
                Column {
                    y: 1300
                    width: 300
                    Item { width: 1; height: 40 }
                    KitTimePicker { id: picker; title: "Start" }
                    ConfirmDialog { id: remove; title: "Remove this window?"; confirmLabel: "Remove" }
                }
            }
        }

        // Rows made again from the dialog's answer, as a schedule form's window
        // rows are after a change.
        Component {
            id: rowsWithDialog
            Column {
                id: rows
                objectName: "rows"
                y: 40
                property var model: [0, 1, 2]
                property int asking: -1
                property alias dialog: rowDialog
                Repeater {
                    model: rows.model
                    delegate: Item {
                        required property int index
                        objectName: "row" + index
                        width: 200
                        height: 56
                        KitFilledButton {
                            objectName: "rowButton"
                            label: "Row " + parent.index
                            pressAction: () => { rows.asking = parent.index; rowDialog.ask() }
                        }
                    }
                }
                ConfirmDialog {
                    id: rowDialog
                    title: "Remove?"
                    confirmLabel: "Remove"
                    // Yes removes the row, no makes the rows again unchanged.
                    onAnswered: (yes) => {
                        rows.model = yes ? rows.model.filter((row, at) => at !== rows.asking) : rows.model.slice()
                    }
                }
            }
        }

        function type(field, text) {
            field.input.forceActiveFocus()
            for (let i = 0; i < text.length; ++i) keyClick(text[i])
        }
        function leave() { elsewhere.forceActiveFocus() }

        function test_fieldValidationCycle() {
            const field = createTemporaryObject(pinField, stage)
            const changes = []
            field.changed.connect(function(text) { changes.push(text) })
            type(field, "12")
            compare(field.shownError, "", "a field never validated shows no error while typing")
            compare(changes, ["1", "12"])
            leave()
            compare(field.shownError, "The PIN must be 6 to 8 digits long.")
            compare(findChild(field, "fieldMessage").text, "The PIN must be 6 to 8 digits long.")
            compare(findChild(field, "fieldBox").border.color, Design.theme.colors.critical)
            type(field, "345")
            compare(field.shownError, "The PIN must be 6 to 8 digits long.")
            keyClick("6")
            compare(field.shownError, "", "the error clears on the keystroke that makes the text valid")
        }

        function test_submitValidates() {
            const field = createTemporaryObject(pinField, stage)
            const submitted = []
            field.submitted.connect(function(text) { submitted.push(text) })
            field.input.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(field.shownError, "Fill in this field.")
            compare(submitted, [""])
        }

        function test_maxLengthAndDigitFilter() {
            const field = createTemporaryObject(pinField, stage)
            type(field, "12a3456789")
            compare(field.text, "12345678")
            verify(!findChild(field, "fieldMessage").visible, "no counter, no message")
        }

        function test_callerErrorStaysWhenValidatorPasses() {
            const field = createTemporaryObject(pinField, stage, { errorText: "Wrong PIN." })
            type(field, "123456")
            leave()
            verify(field.validate())
            compare(field.shownError, "Wrong PIN.")
        }

        function test_pinForm() {
            const form = createTemporaryObject(pinForm, stage, { askCurrentPin: false })
            verify(!form.validate())
            compare(findChild(form, "newPin").shownError, "Fill in this field.")
            compare(findChild(form, "repeatPin").shownError, "Fill in this field.")
            compare(form.currentPin(), null)

            findChild(form, "newPin").text = "12345"
            findChild(form, "repeatPin").text = "12345"
            verify(!form.validate(), "a repetition equal to an invalid PIN still fails the form")
            compare(findChild(form, "newPin").shownError, "The PIN must be 6 to 8 digits long.")
            compare(findChild(form, "repeatPin").shownError, "")

            findChild(form, "newPin").text = "123456"
            findChild(form, "repeatPin").text = "123457"
            verify(!form.validate())
            compare(findChild(form, "repeatPin").shownError, "Both fields must match.")
            findChild(form, "repeatPin").text = "123456"
            verify(form.validate())
            compare(form.newPin(), "123456")

            form.askCurrentPin = true
            verify(!form.validate())
            compare(findChild(form, "currentPin").shownError, "Fill in this field.")
            findChild(form, "currentPin").text = "999999"
            verify(form.validate())
            compare(form.currentPin(), "999999")
            form.currentPinError = "Wrong PIN."
            compare(findChild(form, "currentPin").shownError, "Wrong PIN.")
            form.askCurrentPin = false
            compare(form.currentPin(), null, "no current PIN once the field is gone, whatever it held")
        }

        function test_pinVisibilityToggle() {
            const form = createTemporaryObject(pinForm, stage)
            const field = findChild(form, "newPin")
            compare(field.input.echoMode, TextInput.Password)
            compare(field.suffix.Accessible.name, "Show the PIN")
            mouseClick(field.suffix)
            compare(field.input.echoMode, TextInput.Normal)
            compare(field.suffix.Accessible.name, "Hide the PIN")
            compare(findChild(form, "repeatPin").input.echoMode, TextInput.Password, "only that field's flag flips")
        }

        function ask(properties) {
            const d = createTemporaryObject(dialog, stage, properties || {})
            const answers = []
            d.answered.connect(function(yes) { answers.push(yes) })
            d.ask()
            tryVerify(function() { return d.opened })
            return { dialog: d, answers: answers }
        }

        function test_confirmDialog() {
            let asked = ask()
            mouseClick(findChild(asked.dialog.contentItem, "confirmButton"))
            tryVerify(function() { return asked.answers.length === 1 })
            compare(asked.answers, [true])

            asked = ask()
            verify(findChild(asked.dialog.contentItem, "cancelButton").activeFocus, "Cancel has the initial focus")
            mouseClick(findChild(asked.dialog.contentItem, "cancelButton"))
            tryVerify(function() { return asked.answers.length === 1 })
            compare(asked.answers, [false])

            asked = ask()
            keyClick(Qt.Key_Escape)
            tryVerify(function() { return asked.answers.length === 1 })
            compare(asked.answers, [false])

            asked = ask()
            mouseClick(stage, 5, 5)
            tryVerify(function() { return asked.answers.length === 1 })
            compare(asked.answers, [false])
        }

        // The middle of the popup's surface, in the window.
        function centreOf(popup) {
            const p = popup.background.mapToItem(null, popup.background.width / 2, popup.background.height / 2)
            return Qt.point(Math.round(p.x), Math.round(p.y))
        }

        // A wheel's turn has ended: its number sits in the middle.
        function still(wheel) {
            const item = wheel.currentItem
            return item && Math.abs(item.mapToItem(wheel, 0, item.height / 2).y - wheel.height / 2) < 1
        }

        function test_timePickerIsConfirmedByPointerWheelClicksAndKeys() {
            const form = createTemporaryObject(scrolledForm, stage)
            const picker = form.picker
            const picks = []
            picker.picked.connect(function(h, m) { picks.push([h, m]) })
            picker.ask(22, 0)
            tryVerify(function() { return picker.opened })

            // In the middle of the window, not of the scrolled form, and whole.
            compare(centreOf(picker), Qt.point(stage.width / 2, stage.height / 2))
            verify(picker.height >= 250, "picker height " + picker.height)
            const cancel = findChild(picker.contentItem, "timePickerCancel")
            const ok = findChild(picker.contentItem, "timePickerOk")
            verify(cancel.width >= 48 && ok.width >= 48, "buttons " + cancel.width + ", " + ok.width)
            const cancelRight = cancel.mapToItem(null, cancel.width, 0).x
            verify(cancelRight <= ok.mapToItem(null, 0, 0).x, "Cancel ends before OK starts")

            const hours = findChild(picker.contentItem, "timePickerHours")
            const minutes = findChild(picker.contentItem, "timePickerMinutes")
            compare(hours.Accessible.role, Accessible.SpinBox)
            compare(hours.Accessible.name, "Hour")
            compare(minutes.Accessible.name, "Minute")
            verify(hours.activeFocus, "the hour wheel takes the keys when the picker opens")
            verify(findChild(hours, "focusRing").visible)

            // The wheel: one notch down is the next hour, up goes back.
            mouseWheel(hours, hours.width / 2, hours.height / 2, 0, -120)
            compare(picker.hour, 23)
            mouseWheel(hours, hours.width / 2, hours.height / 2, 0, 240)
            compare(picker.hour, 21)
            // A click on the number below or above (once the wheel is still) moves to it.
            tryVerify(function() { return still(hours) && still(minutes) })
            mouseClick(minutes, minutes.width / 2, minutes.height * 5 / 6)
            compare(picker.minute, 1)
            verify(minutes.activeFocus)
            tryVerify(function() { return still(minutes) })
            mouseClick(hours, hours.width / 2, hours.height / 6)
            compare(picker.hour, 20)
            // The arrow keys move the focused wheel as a spin box's do (Up
            // raises, Down lowers, round the clock); Tab goes to the next.
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            compare(picker.hour, 22)
            keyClick(Qt.Key_Down)
            compare(picker.hour, 21)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Tab)
            verify(minutes.activeFocus)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(picker.minute, 59)
            compare(minutes.value, 59)
            keyClick(Qt.Key_Return)
            tryVerify(function() { return !picker.visible })
            compare(picks, [[22, 59]])

            // OK and Cancel answer the pointer.
            picker.ask(7, 30)
            tryVerify(function() { return picker.opened })
            mouseClick(findChild(picker.contentItem, "timePickerOk"))
            tryVerify(function() { return !picker.visible })
            compare(picks, [[22, 59], [7, 30]])
            picker.ask(8, 0)
            tryVerify(function() { return picker.opened })
            mouseClick(findChild(picker.contentItem, "timePickerCancel"))
            tryVerify(function() { return !picker.visible })
            compare(picks.length, 2)
        }

        function test_confirmDialogShowsInTheMiddleOfTheWindow() {
            const form = createTemporaryObject(scrolledForm, stage)
            form.remove.ask()
            tryVerify(function() { return form.remove.opened })
            compare(centreOf(form.remove), Qt.point(stage.width / 2, stage.height / 2))
            verify(form.remove.width >= 300, "dialog width " + form.remove.width)
            form.remove.close()
        }

        function test_focusReturnsToTheOpenerMadeAgainOrNearItsPlace() {
            const rows = createTemporaryObject(rowsWithDialog, stage)
            const button = function(row) { return findChild(findChild(rows, "row" + row), "rowButton") }
            const focusedIn = function(item) {
                for (let up = stage.Window.activeFocusItem; up; up = up.parent) if (up === item) return true
                return false
            }
            // Cancel: the rows are made again and the new row 1 takes the focus.
            mouseClick(button(1))
            tryVerify(function() { return rows.dialog.opened })
            mouseClick(findChild(rows.dialog.contentItem, "cancelButton"))
            tryVerify(function() { return !rows.dialog.visible })
            tryVerify(function() { return button(1).activeFocus })

            // Removing row 2 with the keyboard: the focus stays among the rows.
            keyClick(Qt.Key_Tab)
            verify(button(2).activeFocus)
            keyClick(Qt.Key_Space)
            tryVerify(function() { return rows.dialog.opened })
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Space)
            tryVerify(function() { return !rows.dialog.visible })
            compare(rows.model, [0, 1])
            tryVerify(function() { return focusedIn(rows) && stage.Window.activeFocusItem !== rows })
        }

        function test_confirmDialogColours() {
            let asked = ask({ destructive: true })
            const confirm = findChild(asked.dialog.contentItem, "confirmButton")
            compare(confirm.background.color, Design.theme.colors.critical)
            asked.dialog.close()
            asked = ask({ destructive: false })
            compare(findChild(asked.dialog.contentItem, "confirmButton").background.color, Design.theme.colors.brand)
            asked.dialog.close()
        }
    }
}
