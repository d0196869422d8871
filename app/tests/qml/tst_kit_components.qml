import QtQuick
import QtTest
import Murvello

// Single components rendered in the light theme: sampled pixels and geometry must
// match the tokens, and taps must reach (or not reach) the callbacks.
// TestCase itself is invisible: the components live on a visible stage.
Item {
    id: stage
    width: 600
    height: 600

TestCase {
    id: testCase
    name: "KitComponents"
    when: windowShown

    readonly property var light: Design.light
    readonly property var c: Design.light.colors

    function initTestCase() { Design.reduceMotion = true; L10n.setLocale("en") }
    function cleanupTestCase() { Design.reduceMotion = false }

    function grab(item) {
        let image = null
        item.grabToImage(function(result) { image = result.image })
        tryVerify(function() { return image !== null }, 10000)
        return image
    }
    function pixel(item, x, y) { return probe.pixel(grab(item), x, y) }
    // Functions do not survive as initial properties: they are set once created.
    function make(component, properties) {
        const initial = {}
        const actions = {}
        for (const key in (properties || {})) {
            if (typeof properties[key] === "function") actions[key] = properties[key]
            else initial[key] = properties[key]
        }
        const item = createTemporaryObject(component, stage, initial)
        verify(item)
        for (const key in actions) item[key] = actions[key]
        waitForRendering(item)
        return item
    }
    function find(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    Component { id: primary; PulsePrimaryButton { theme: Design.light; width: 320; label: "Go" } }
    Component {
        id: pressable
        Rectangle {
            property alias area: pressArea
            width: 120; height: 40
            activeFocusOnTab: true
            Keys.onPressed: (event) => pressArea.handleKey(event)
            KitPressArea { id: pressArea; theme: Design.light }
        }
    }
    Component { id: ghost; PulseGhostButton { theme: Design.light; width: 320; label: "Go" } }
    Component { id: textAction; PulseTextAction { theme: Design.light; width: 200 } }
    Component { id: switchComponent; PulseSwitch { theme: Design.light } }
    Component { id: checkbox; PulseCheckbox { theme: Design.light } }
    Component { id: radio; PulseRadio { theme: Design.light } }
    Component { id: tabs; SegmentedTabs { theme: Design.light; width: 300; options: [{ label: "A" }, { label: "B" }] } }
    Component { id: choicePill; ChoicePill { theme: Design.light; label: "Social" } }
    Component { id: themeSwitch; ThemeSwitch { theme: Design.light } }
    Component { id: statePill; StatePill { theme: Design.light; label: "On" } }
    Component { id: progress; PulseProgressBar { theme: Design.light; width: 200 } }
    Component { id: badge; GradientBadge { theme: Design.light } }
    Component { id: card; PulseCard { theme: Design.light; width: 200; height: 100; radius: 20 } }
    Component { id: core; PulseCore { theme: Design.light; size: 150 } }
    Component { id: empty; EmptyState { theme: Design.light; width: 360; icon: Icons.listChecks; title: "T"; message: "M" } }
    Component { id: skeleton; SkeletonList { theme: Design.light; width: 300 } }
    Component { id: failure; LoadFailure { theme: Design.light; width: 360 } }

    function test_primaryButton() {
        let presses = 0
        const button = make(primary, { pressAction: function() { presses++ }, leadingIcon: Icons.check, trailingIcon: Icons.arrowLeft })
        compare(button.height, 54)
        compare(find(button, "buttonBackground").radius, 14)
        compare(pixel(button, 10, 27), c.ink)
        mouseClick(button)
        compare(presses, 1)

        button.busy = true
        waitForRendering(button)
        verify(find(button, "busySpinner").visible)
        verify(!find(button, "leadingIcon").visible)
        verify(find(button, "trailingIcon").visible)
        compare(pixel(button, 10, 27), c.surfaceSunken)
        mouseClick(button)
        compare(presses, 1)

        const disabled = make(primary, { buttonHeight: 48 })
        compare(disabled.height, 48)
        verify(!disabled.enabled)
        compare(pixel(disabled, 10, 24), c.surfaceSunken)
        compare(find(disabled, "buttonLabel").color, c.textSubtle)
    }

    function test_longLabelsElideExceptTextAction() {
        const longLabel = "A label far too long for the width of this button, it goes on and on and on"
        const button = make(primary, { label: longLabel, pressAction: function() {} })
        const label = find(button, "buttonLabel")
        verify(label.truncated)
        compare(label.lineCount, 1)
        const action = make(textAction, { label: longLabel, pressAction: function() {} })
        verify(action.contentItem.lineCount > 1)
        verify(!action.contentItem.truncated)
    }

    function test_ghostButton() {
        const button = make(ghost, { pressAction: function() {} })
        compare(find(button, "buttonBackground").radius, 16)
        compare(find(button, "buttonBackground").border.color, c.borderStrong)
        verify(!make(ghost, {}).enabled)
    }

    function test_switch() {
        const requested = []
        const toggle = make(switchComponent, { value: false, changeAction: function(v) { requested.push(v) } })
        const track = find(toggle, "switchTrack")
        compare(track.width, 50)
        compare(track.height, 30)
        compare(find(toggle, "switchThumb").x, 3)
        compare(find(toggle, "switchThumb").color, c.borderStrong)
        compare(pixel(toggle, 42, 24), c.surfaceAlt)
        mouseClick(toggle)
        compare(requested, [true])
        toggle.value = true
        waitForRendering(toggle)
        compare(find(toggle, "switchThumb").x, 23)
        compare(find(toggle, "switchThumb").color, Qt.color("white"))
        // Without an action: half opacity, taps ignored.
        const off = make(switchComponent, { value: true, y: 100 })
        compare(off.opacity, 0.5)
        mouseClick(off)
        compare(requested, [true])
    }

    function test_checkboxTapsAnywhereInItsArea() {
        const requested = []
        const box = make(checkbox, { value: true, changeAction: function(v) { requested.push(v) } })
        compare(box.width, 48)
        const square = find(box, "checkboxBox")
        compare(square.width, 22)
        fuzzyCompare(square.radius, 7.04, 0.001)
        compare(pixel(box, 24, 18), c.ink)
        mouseClick(box, 1, 1)
        mouseClick(box, 47, 47)
        compare(requested, [false, false])
        box.value = false
        waitForRendering(box)
        compare(square.border.width, 1.5)
        compare(pixel(box, 24, 24), Qt.color("transparent"))
    }

    function test_radio() {
        const mark = make(radio, { selected: true })
        compare(mark.width, 20)
        compare(mark.border.width, 6)
        compare(mark.border.color, c.ink)
        compare(mark.color, c.surface)
        mark.selected = false
        compare(mark.border.width, 1.5)
        compare(mark.border.color, c.borderStrong)
    }

    function test_segmentedTabs() {
        const requested = []
        const control = make(tabs, { selectedIndex: 1, changeAction: function(i) { requested.push(i) } })
        compare(control.radius, 14)
        const second = find(control, "segment1")
        compare(second.height, 36)
        compare(second.radius, 10)
        compare(second.color, c.ink)
        compare(pixel(control, 4 + second.x + 6, 22), c.ink)
        mouseClick(second)
        mouseClick(find(control, "segment0"))
        compare(requested, [1, 0])
        control.selectedIndex = 5
        verify(!find(control, "segment0").selected && !find(control, "segment1").selected)
    }

    function test_choicePill() {
        let taps = 0
        const pill = make(choicePill, { selected: true, tapAction: function() { taps++ } })
        compare(pill.height, 48)
        compare(pixel(pill, pill.width / 2, 6), c.ink)
        mouseClick(pill)
        compare(taps, 1)
        const inert = make(choicePill, { selected: false })
        verify(!inert.enabled)
        compare(inert.color, c.surfaceAlt)
        compare(inert.border.color, c.border)
    }

    function test_themeSwitch() {
        const requested = []
        const control = make(themeSwitch, { mode: "system", changeAction: function(m) { requested.push(m) } })
        compare(control.height, 48)
        verify(!find(control, "themeOption_light").selected)
        verify(!find(control, "themeOption_dark").selected)
        mouseClick(find(control, "themeOption_dark"))
        mouseClick(find(control, "themeOption_light"))
        compare(requested, ["dark", "light"])
        control.mode = "dark"
        verify(find(control, "themeOption_dark").selected)
        verify(!findChild(control, "themeOption_system"))
        // Three-way: the system chip, first, leads back to following the system.
        control.withSystem = true
        // The chips made anew are laid out (the old ones gone) before the next frame.
        tryVerify(function() {
            const s = findChild(control, "themeOption_system")
            const l = findChild(control, "themeOption_light")
            return s && l && s.width > 0 && s.x < l.x
        }, 10000, "the system chip first")
        const system = find(control, "themeOption_system")
        verify(!system.selected)
        waitForRendering(control)
        mouseClick(system)
        compare(requested, ["dark", "light", "system"])
        control.mode = "system"
        verify(find(control, "themeOption_system").selected)
        verify(!find(control, "themeOption_dark").selected)
    }

    function test_statePillDotIgnoresIcon() {
        const pill = make(statePill, { tone: "positive", dot: true, icon: Icons.info })
        compare(find(pill, "pillDot").color, c.positive)
        compare(pill.toneColors.content, c.positiveText)
        compare(pill.color, c.positiveSoft)
        compare(pill.radius, pill.height / 2)
    }

    function test_progressBar_data() {
        return [
            { tag: "0.375", value: 0.375, announced: "38%", fill: 75 },
            { tag: "1.2", value: 1.2, announced: "100%", fill: 200 },
            { tag: "negative", value: -0.5, announced: "0%", fill: 0 },
        ]
    }
    function test_progressBar(data) {
        const bar = make(progress, { value: data.value, barHeight: 6, semanticsLabel: "Done" })
        compare(bar.height, 6)
        compare(bar.semanticsValue, data.announced)
        compare(bar.Accessible.description, data.announced)
        compare(bar.Accessible.name, "Done")
        if (data.fill > 0) verify(probe.pixel(grab(bar), Math.max(0, data.fill - 4), 3) !== c.surfaceSunken)
        if (data.fill < 200) compare(pixel(bar, 196, 3), c.surfaceSunken)
    }

    function test_gradientBadge() {
        const plain = make(badge, { size: 40, icon: Icons.trophy })
        fuzzyCompare(find(plain, "badgeIcon").size, 24.8, 0.001)
        // The brand gradient runs from pulseStart (top-left) to pulseEnd (bottom-right).
        const square = make(badge, { size: 40, shape: "rectangle", radius: 0 })
        const image = grab(square)
        const start = probe.pixel(image, 0, 0)
        const end = probe.pixel(image, 39, 39)
        fuzzyCompare(start.r, c.pulseStart.r, 0.03)
        fuzzyCompare(start.g, c.pulseStart.g, 0.03)
        fuzzyCompare(end.r, c.pulseEnd.r, 0.03)
        fuzzyCompare(end.g, c.pulseEnd.g, 0.03)
    }

    function test_cardColours() {
        const box = make(card)
        compare(pixel(box, 100, 50), c.surfaceAlt)
        compare(pixel(box, 100, 0), c.border)
    }

    function test_coreStillUnderReducedMotion() {
        const ring = make(core, { breathing: true, progress: 0.5 })
        wait(50)
        compare(find(ring, "coreDisc").scale, 0.985)
        compare(find(ring, "coreDisc").width, 150 * 0.92)
    }

    function test_emptyStateNeedsLabelAndAction() {
        const withLabelOnly = make(empty, { actionLabel: "Add" })
        verify(!find(withLabelOnly, "emptyAction").visible)
        const both = make(empty, { actionLabel: "Add", action: function() {} })
        verify(find(both, "emptyAction").visible)
    }

    function test_skeletonWithoutRowsKeepsItsLabel() {
        const list = make(skeleton, { count: 0 })
        compare(list.height, 0)
        compare(list.Accessible.name, "Loading…")
        list.label = "Tasks"
        compare(list.Accessible.name, "Tasks")
    }

    Component { id: asyncSection
        AsyncSection {
            theme: Design.light
            width: 300
            loadingDelegate: Component { SkeletonList { objectName: "loadingView"; count: 1 } }
            dataDelegate: Component { KitText { objectName: "dataView"; text: "rows" } }
        }
    }

    function test_asyncSectionKeepsThePreviousStateWhileReloading() {
        const section = make(asyncSection, { value: { loading: true, hasData: false } })
        compare(section.phase, AsyncPhase.Loading)
        verify(findChild(section, "loadingView"))
        section.value = { loading: false, hasData: true, data: [1] }
        compare(section.phase, AsyncPhase.Data)
        verify(findChild(section, "dataView"))
        section.value = { loading: true, hasData: true, data: [1] }
        compare(section.phase, AsyncPhase.Data, "a reload keeps the data on screen")
        section.value = { loading: false, hasData: false, error: "offline" }
        compare(section.phase, AsyncPhase.Error)
        verify(findChild(section, "retryButton"))
        section.value = { loading: true, hasData: false, error: "offline" }
        compare(section.phase, AsyncPhase.Error, "a retry keeps the failure on screen")
    }

    function test_loadFailureRetryOnlyWithAction() {
        verify(!find(make(failure, {}), "retryButton").visible)
        let retries = 0
        const withRetry = make(failure, { retryAction: function() { retries++ } })
        const button = find(withRetry, "retryButton")
        verify(button.visible)
        mouseClick(button)
        compare(retries, 1)
    }

    // This device's own data that cannot be read is no connection problem.
    function test_loadFailureOfLocalDataIsAStorageFault() {
        compare(find(make(failure, {}), "loadFailureBody").text, L10n.s.kitLoadFailureBody)
        const local = make(failure, { storageFault: true })
        compare(find(local, "loadFailureTitle").text, L10n.s.kitStorageFaultTitle)
        compare(find(local, "loadFailureBody").text, L10n.s.kitStorageFaultBody)
        verify(L10n.s.kitStorageFaultBody.indexOf("connection") < 0)
    }

    // A server that answered wrongly is not blamed on the connection either.
    function test_loadFailureOfTheServerDoesNotBlameTheConnection() {
        const server = make(failure, { serverFault: true })
        compare(find(server, "loadFailureTitle").text, L10n.s.kitLoadFailureTitle)
        compare(find(server, "loadFailureBody").text, L10n.s.kitServerFaultBody)
        verify(L10n.s.kitServerFaultBody.indexOf("connection") < 0)
        const service = make(failure, { serviceFault: true })
        compare(find(service, "loadFailureBody").text, L10n.s.kitServiceFaultBody)
        verify(L10n.s.kitServiceFaultBody.indexOf("connection") < 0)
    }

    // A control disabled while its action runs gets the focus back when it is
    // enabled again; a pointer's press gave it, so the ring stays off. Only a
    // focus that leaves for good forgets the pointer.
    function test_pointerFocusOutlivesABusySpell() {
        const first = make(pressable)
        mouseClick(first)
        verify(first.activeFocus)
        verify(!first.area.ringShown)
        first.enabled = false
        verify(!first.activeFocus)
        first.enabled = true
        tryVerify(function() { return first.activeFocus })
        verify(!first.area.ringShown, "focus given back after a busy spell is still the pointer's")
        first.focus = false
        first.forceActiveFocus(Qt.TabFocusReason)
        verify(first.area.ringShown, "a focus that came back another way shows the ring")
    }
}
}
