import QtQuick
import QtTest
import Murvello

// Roles, names and states of the kit's controls as assistive technology reads them.
Item {
    id: stage
    width: 600
    height: 600

    TestCase {
        name: "KitAccessibility"
        when: windowShown

        function initTestCase() { L10n.setLocale("en") }
        function cleanup() { L10n.setLocale("en") }

        Component { id: primary; PulsePrimaryButton { label: "Save" } }
        Component { id: switchComponent; PulseSwitch { semanticsLabel: "Block adult sites" } }
        Component { id: checkbox; PulseCheckbox {} }
        Component { id: tabs; SegmentedTabs { width: 300; options: [{ label: "Day" }, { label: "Week" }]; selectedIndex: 1 } }
        Component { id: pill; ChoicePill { label: "Social"; semanticsLabel: "Social networks" } }
        Component { id: tile; ChoiceTile { width: 100; height: 60; semanticsLabel: "Personal"; KitText { text: "inner" } } }
        Component { id: themeSwitch; ThemeSwitch { mode: "dark" } }
        Component { id: folego; FolegoPill { label: "25 min"; semanticsLabel: "25 minutes of Breath" } }
        Component { id: wordmark; BrandWordmark {} }
        Component { id: header; PulseHeader { width: 400; title: "Tasks"; showBack: true; backAction: function() {} } }
        Component { id: block; BlockHeader { title: "Today" } }
        Component { id: kicker; MonoKicker { text: "MY TASKS"; semanticsLabel: "My tasks" } }
        Component { id: field; LabeledTextField { width: 300; label: "PIN"; obscureText: true } }
        Component { id: ghost; PulseGhostButton { label: "Abandon" } }
        Component { id: iconButton; KitIconButton { glyph: Icons.check; tooltip: "Close" } }
        Component { id: checkboxTapped; PulseCheckbox {} }

        function make(component, properties) {
            const item = createTemporaryObject(component, stage, properties || {})
            verify(item)
            return item
        }

        function test_buttons() {
            const button = make(primary)
            compare(button.Accessible.role, Accessible.Button)
            compare(button.Accessible.name, "Save")
            verify(!button.enabled, "no action: reported disabled")
            button.pressAction = function() {}
            verify(button.enabled)
        }

        // The press that makes it busy leaves the focus on it (a disabled
        // item loses it, and the next Tab starts at the window's title bar);
        // busy, it ignores presses.
        function test_aBusyButtonKeepsTheFocusAndIgnoresPresses() {
            let presses = 0
            const button = make(primary)
            button.pressAction = function() { presses++; button.busy = true }
            button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(presses, 1)
            verify(button.busy)
            verify(button.activeFocus, "busy, it keeps the focus")
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
            mouseClick(button)
            compare(presses, 1)
            button.busy = false
            keyClick(Qt.Key_Space)
            compare(presses, 2)
        }

        function test_switchIsAToggle() {
            const toggle = make(switchComponent, { value: true })
            compare(toggle.Accessible.role, Accessible.CheckBox)
            compare(toggle.Accessible.name, "Block adult sites")
            verify(toggle.Accessible.checkable)
            verify(toggle.Accessible.checked)
            verify(!toggle.interactive, "without an action it reports itself disabled")
        }

        function test_checkboxHasNoLabelOfItsOwn() {
            const box = make(checkbox, { value: false })
            compare(box.Accessible.role, Accessible.CheckBox)
            compare(box.Accessible.name, "")
            verify(!box.Accessible.checked)
        }

        function test_segmentsAreSelectableElements() {
            const control = make(tabs)
            const day = findChild(control, "segment0")
            const week = findChild(control, "segment1")
            compare(day.Accessible.role, Accessible.PageTab)
            compare(day.Accessible.name, "Day")
            verify(!day.Accessible.selected)
            verify(week.Accessible.selected)
        }

        function test_choicePillAndTile() {
            // Radio buttons: Qt 6.4 voices the checked state of one, not the
            // selected state of a push button.
            const p = make(pill, { selected: true })
            compare(p.Accessible.role, Accessible.RadioButton)
            compare(p.Accessible.name, "Social networks")
            verify(p.Accessible.selected)
            verify(p.Accessible.checked)
            verify(!p.enabled, "enabled only with an action")
            verify(!p.activeFocusOnTab, "and focusable only then")
            const t = make(tile, { selected: false })
            compare(t.Accessible.role, Accessible.RadioButton)
            compare(t.Accessible.name, "Personal")
            verify(!t.Accessible.selected)
            verify(!t.Accessible.checked)
        }

        function test_themeSwitchOptionsFollowTheLanguage() {
            const control = make(themeSwitch)
            const light = findChild(control, "themeOption_light")
            const dark = findChild(control, "themeOption_dark")
            compare(light.Accessible.name, "Light")
            verify(dark.Accessible.checked)
            verify(!light.Accessible.checked)
            L10n.setLocale("pt-BR")
            compare(light.Accessible.name, "Claro")
            compare(dark.Accessible.name, "Escuro")
        }

        function test_pillsAndMarksAreOneElement() {
            const f = make(folego)
            compare(f.Accessible.role, Accessible.Button)
            compare(f.Accessible.name, "25 minutes of Breath")
            const mark = make(wordmark)
            compare(mark.Accessible.name, "murvello")
        }

        function test_headers() {
            const h = make(header)
            const title = findChild(h, "headerTitle")
            compare(title.Accessible.role, Accessible.Heading)
            compare(title.Accessible.name, "Tasks")
            const back = h.children[0].children[0].children[0]
            compare(back.Accessible.name, "Back")
            L10n.setLocale("pt")
            compare(back.Accessible.name, "Voltar")
            compare(make(block).Accessible.role, Accessible.Heading)
            compare(make(kicker).Accessible.name, "My tasks")
        }

        // Every control: Tab reaches it and shows the ring, Space and Enter
        // press it, and so does the screen reader's press action.
        function test_keyboardAndPressAction_data() {
            return [
                { tag: "primary button", component: primary, action: "pressAction" },
                { tag: "ghost button", component: ghost, action: "pressAction" },
                { tag: "icon button", component: iconButton, action: "pressAction" },
                { tag: "choice pill", component: pill, action: "tapAction" },
                { tag: "choice tile", component: tile, action: "tapAction" },
                { tag: "balance pill", component: folego, action: "tapAction" },
                { tag: "switch", component: switchComponent, action: "changeAction" },
                { tag: "checkbox", component: checkboxTapped, action: "changeAction" },
            ]
        }
        function test_keyboardAndPressAction(data) {
            const control = make(data.component)
            let presses = 0
            control[data.action] = function() { presses++ }
            stage.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(control.activeFocus, "Tab reaches it")
            verify(findChild(control, "focusRing").visible, "the ring shows")
            keyClick(Qt.Key_Space)
            compare(presses, 1, "Space")
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            compare(presses, 3, "Enter")
            control.Accessible.pressAction()
            compare(presses, 4, "the press action")
            // Without an action it is disabled: no focus, no press.
            control[data.action] = null
            if (data.tag === "checkbox") return  // always enabled
            verify(!control.enabled)
            stage.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(!control.activeFocus, "a disabled control takes no focus")
            control.Accessible.pressAction()
            compare(presses, 4)
        }

        function test_arrowsMoveWithinAGroup() {
            const control = make(tabs)
            const first = findChild(control, "segment0")
            const second = findChild(control, "segment1")
            first.forceActiveFocus()
            keyClick(Qt.Key_Right)
            verify(second.activeFocus)
            keyClick(Qt.Key_Right)
            verify(second.activeFocus, "no wrap past the last")
            keyClick(Qt.Key_Left)
            verify(first.activeFocus)
        }

        function test_aHiddenControlGivesUpTheFocus() {
            const a = make(primary, { label: "A" })
            const b = make(ghost, { label: "B", y: 100 })
            a.pressAction = function() {}
            b.pressAction = function() {}
            a.forceActiveFocus()
            a.visible = false
            tryVerify(() => b.activeFocus, 1000, "the focus moves on to the next control")
        }

        function test_fieldIsAnEditableTextNamedByItsLabel() {
            const f = make(field)
            compare(f.input.Accessible.role, Accessible.EditableText)
            compare(f.input.Accessible.name, "PIN")
            compare(f.input.echoMode, TextInput.Password)
            f.errorText = "Use up to 60 characters."
            compare(f.input.Accessible.description, "Use up to 60 characters.", "the error is read with the field")
            f.errorText = ""
            f.validator = function(text) { return text.length === 0 ? "Required" : "" }
            f.validate()
            compare(f.shownError, "Required")
            f.reset()
            compare(f.shownError, "", "a reset forgets the last validation")
            compare(f.input.Accessible.description, "")
        }

        Component { id: spyComponent; SignalSpy { signalName: "visibleChanged" } }

        function notificationIn(item) {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.Accessible.role === Accessible.Notification) return child
                const found = notificationIn(child)
                if (found) return found
            }
            return null
        }

        // A screen reader speaks a notification as it shows. A form sent
        // shows the field's error anew, once however often the sending
        // validates it; typing changes or clears it unspoken; leaving the
        // field speaks it only when something was typed there.
        function test_aFieldErrorIsSpokenWhenSentOrLeftWithText() {
            const f = make(field, { validator: function(text) {
                return text.length === 0 ? "Required" : text.length < 3 ? "Too short" : "" } })
            const note = notificationIn(f)
            verify(note, "the error is a notification")
            const spy = createTemporaryObject(spyComponent, stage, { target: note })
            f.validate()
            f.validate()
            tryCompare(spy, "count", 1)
            verify(note.visible)
            compare(note.Accessible.name, "Required")
            f.validate()
            tryCompare(spy, "count", 3, 5000, "the same error sent again is hidden and shown")
            f.input.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(spy, "count", 5, 5000, "Enter in the field sends it again")
            spy.clear()

            keyClick(Qt.Key_A)
            compare(f.shownError, "Too short")
            compare(note.Accessible.name, "Too short", "the shown node is renamed")
            compare(f.input.Accessible.description, "Too short")
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_C)
            compare(f.shownError, "")
            verify(!note.visible, "a cleared error hides, unspoken")
            wait(50)
            compare(spy.count, 1, "typing showed nothing")

            // Tab past it empty: the error shows, unspoken.
            f.text = ""
            f.reset()
            f.input.forceActiveFocus()
            stage.forceActiveFocus()
            compare(f.shownError, "Required")
            wait(50)
            verify(!note.visible, "leaving an empty field says nothing")
            compare(f.input.Accessible.description, "Required", "the error is read with the field")

            // Left with text in it: spoken.
            f.input.forceActiveFocus()
            keyClick(Qt.Key_X)
            stage.forceActiveFocus()
            tryVerify(() => note.visible)
            compare(note.Accessible.name, "Too short")
        }
    }
}
