import QtQuick
import QtTest
import Murvello
import MurvelloTest

// The tasks tab with the keyboard alone: the Tab walk in reading order, a task
// completed and edited, a duration picked, and where the focus goes when each
// sheet and dialog closes.
Item {
    id: stage
    width: 1280
    height: 800

    Component {
        id: portComponent
        ScriptedTasksPort {}
    }
    Component {
        id: screenComponent
        TasksScreen { anchors.fill: parent }
    }

    TestCase {
        id: test
        name: "TasksKeyboard"
        when: windowShown

        property var port
        property var screen

        function initTestCase() { L10n.setLocale("en") }

        // Two tasks (one due, one that only counts on weekdays), or none.
        function setUpScreen(withTasks) {
            port = createTemporaryObject(portComponent, stage)
            if (withTasks) {
                port.addTask("a", "Read", "daily", true, false, 5)
                port.addTask("b", "Run", "weekdays", false, false, 3)
            }
            screen = createTemporaryObject(screenComponent, stage, { port: port })
            verify(screen)
            stage.forceActiveFocus()
            waitForRendering(screen)
        }

        function focused() { return stage.Window.activeFocusItem }
        function focusedName() {
            const item = focused()
            return item ? item.objectName : "<none>"
        }
        function item(name) {
            const found = findChild(screen, name)
            verify(found, name)
            return found
        }
        function sheetItem(name) {
            const found = findChild(screen.sheet.contentItem, name)
            verify(found, name)
            return found
        }
        function inside(it, ancestor) {
            for (; it; it = it.parent) {
                if (it === ancestor) return true
            }
            return false
        }
        // Tabs until the named item has the focus, at most limit presses.
        function tabTo(name, limit) {
            for (let i = 0; i < (limit || 40); ++i) {
                if (focusedName() === name) return
                keyClick(Qt.Key_Tab)
            }
            compare(focusedName(), name)
        }

        function test_tabWalksInReadingOrder() {
            setUpScreen(true)
            const order = ["tasksBalancePill", "focusChoice15", "focusChoice25", "focusChoice45",
                           "focusChoice90", "focusStart", "tasksRow_a", "tasksRow_b", "tasksCreate"]
            for (let i = 0; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                compare(focusedName(), order[i], "Tab " + (i + 1))
            }
            for (let i = order.length - 2; i >= 0; --i) {
                keyClick(Qt.Key_Backtab)
                compare(focusedName(), order[i], "Shift+Tab back to " + order[i])
            }
            // The focused control shows the ring, the others do not.
            verify(findChild(item("tasksBalancePill"), "focusRing").visible)
            verify(!findChild(item("focusChoice15"), "focusRing").visible)
        }

        function test_theCreateTileAtTheLimitIsSkipped() {
            setUpScreen(true)
            port.setActiveCount(50)
            tabTo("tasksRow_b")
            keyClick(Qt.Key_Tab)
            verify(focusedName() !== "tasksCreate", "a disabled tile takes no focus")
            verify(!item("tasksCreate").enabled)
        }

        function test_completeAndEditATaskWithTheKeyboard() {
            setUpScreen(true)
            tabTo("tasksRow_a")
            keyClick(Qt.Key_Space)
            tryVerify(() => item("tasksRow_a").done)
            compare(port.callLog()[0], "complete a")
            tryCompare(screen, "snackText", "+5 min of Breath")

            // The menu key is the long press: the edit sheet opens and takes the focus.
            keyClick(Qt.Key_Menu)
            tryVerify(() => screen.sheet.opened)
            compare(sheetItem("tasksSheetTitle").text, "Edit task")
            verify(inside(focused(), screen.sheet.contentItem.parent), "the focus is in the sheet")

            tabTo("fieldInput")
            keySequence(StandardKey.SelectAll)
            keyClick(Qt.Key_W)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_L)
            keyClick(Qt.Key_K)
            // Icons: Tab into the grid, then the arrows move in it.
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "tasksSheetIcon0")
            keyClick(Qt.Key_Right)
            compare(focusedName(), "tasksSheetIcon1")
            keyClick(Qt.Key_Down)
            compare(focusedName(), "tasksSheetIcon7")
            keyClick(Qt.Key_Left)
            compare(focusedName(), "tasksSheetIcon6")
            keyClick(Qt.Key_Up)
            compare(focusedName(), "tasksSheetIcon0")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Enter)
            compare(screen.sheet.viewModel.iconIndex, 6)
            tabTo("tasksSheetRepeat0")
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            compare(focusedName(), "tasksSheetRepeat2")
            keyClick(Qt.Key_Space)
            tabTo("tasksSheetReward10")
            keyClick(Qt.Key_Return)
            tabTo("tasksSheetSave")
            keyClick(Qt.Key_Return)
            tryVerify(() => !screen.sheet.visible)
            compare(port.callLog()[1], "edit a paintbrush walk once 10")
            // Focus goes back once the closing sheet has let go of it (a later turn).
            tryVerify(() => focusedName() === "tasksRow_a", 2000, "the focus is back on the row")
        }

        // With a mouse: hovering a row hints at the long press, and a right
        // click is one.
        function test_aRightClickEditsAndHoverHints() {
            setUpScreen(true)
            const row = item("tasksRow_a")
            const tip = findChild(row, "taskRowEditTip")
            mouseMove(row, row.width / 2, row.height / 2)
            tryVerify(() => tip.opened)
            compare(tip.text, "Right-click or press and hold to edit the task")
            mouseClick(row, row.width / 2, row.height / 2, Qt.RightButton)
            tryVerify(() => screen.sheet.opened)
            compare(sheetItem("tasksSheetTitle").text, "Edit task")
            compare(port.callLog().length, 0, "a right click completes nothing")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !screen.sheet.visible)
        }

        function test_pickADurationWithTheKeyboard() {
            setUpScreen(true)
            tabTo("focusChoice25")
            verify(item("focusChoice25").selected)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            compare(focusedName(), "focusChoice90")
            keyClick(Qt.Key_Right)
            compare(focusedName(), "focusChoice90", "the arrows stay in the group")
            keyClick(Qt.Key_Space)
            verify(item("focusChoice90").selected)
            verify(!item("focusChoice25").selected)
            compare(findChild(screen, "focusClock").text, "90:00")
            keyClick(Qt.Key_Left)
            compare(focusedName(), "focusChoice45")
        }

        function test_theTaskSheetTrapsTheFocusAndGivesItBack() {
            setUpScreen(true)
            tabTo("tasksCreate")
            keyClick(Qt.Key_Enter)
            tryVerify(() => screen.sheet.opened)
            compare(focusedName(), "fieldInput", "a new task focuses the name")
            // Tab cycles inside the sheet: it never reaches the page behind it.
            const seen = {}
            for (let i = 0; i < 30; ++i) {
                keyClick(Qt.Key_Tab)
                verify(inside(focused(), screen.sheet.contentItem.parent), "Tab " + i + " stays in the sheet")
                seen[focusedName()] = true
            }
            verify(seen["tasksSheetClose"] && seen["tasksSheetSave"] === undefined,
                   "the close button is reached; the disabled save is not")
            // Escape closes it and gives the focus back to the tile.
            tabTo("fieldInput")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !screen.sheet.visible)
            compare(focusedName(), "tasksCreate")
            // Reopened, the name left empty shows no error from last time.
            keyClick(Qt.Key_Space)
            tryVerify(() => screen.sheet.opened)
            compare(sheetItem("tasksSheetName").shownError, "")
            verify(!sheetItem("fieldMessage").visible)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !screen.sheet.visible)
        }

        function test_theLedgerSheetGivesTheFocusBackToThePill() {
            setUpScreen(true)
            tabTo("tasksBalancePill")
            keyClick(Qt.Key_Return)
            const ledger = item("tasksBalancePill").sheet
            tryVerify(() => ledger.opened)
            verify(inside(focused(), ledger.contentItem.parent), "the sheet has the focus")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !ledger.visible)
            compare(focusedName(), "tasksBalancePill")
        }

        function test_theDeleteConfirmationGivesTheFocusBack() {
            setUpScreen(true)
            tabTo("tasksRow_b")
            keyClick(Qt.Key_Menu)
            tryVerify(() => screen.sheet.opened)
            tabTo("tasksSheetDelete")
            keyClick(Qt.Key_Space)
            const confirm = findChild(screen.sheet, "tasksDeleteConfirm")
            tryVerify(() => confirm.opened)
            compare(focusedName(), "cancelButton", "Cancel has the first focus")
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "confirmButton")
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "cancelButton", "Tab stays in the dialog")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !confirm.visible)
            verify(screen.sheet.opened, "dismissing leaves the sheet open")
            compare(focusedName(), "tasksSheetDelete", "and the focus back on Delete")

            keyClick(Qt.Key_Enter)
            tryVerify(() => confirm.opened)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Enter)
            tryVerify(() => !screen.sheet.visible)
            compare(port.callLog()[0], "remove b")
            verify(focused() === null || focused().visible, "the focus is on nothing hidden")
        }

        // At 1024 by 700 the edit sheet keeps its title and both actions in
        // view; its form scrolls, and Tab brings a control below the fold in.
        function test_theSheetFitsASmallWindow() {
            const window = stage.Window.window
            const size = Qt.size(window.width, window.height)
            window.width = 1024
            window.height = 700
            try {
                setUpScreen(true)
                screen.sheet.openFor("a")
                tryVerify(() => screen.sheet.opened)
                const body = sheetItem("tasksSheetBody")
                tryVerify(() => body.contentHeight > body.height, 5000, "the form scrolls")
                const sheet = screen.sheet.contentItem.parent
                verify(sheet.height <= 700 - 24, "the sheet is " + sheet.height + " high")
                for (const name of ["tasksSheetTitle", "tasksSheetSave", "tasksSheetDelete"]) {
                    const it = sheetItem(name)
                    const box = it.mapToItem(null, 0, 0, it.width, it.height)
                    verify(box.y >= 0 && box.y + box.height <= 700, name + " is in view at " + box.y)
                }
                tabTo("tasksSheetReward10")
                const pill = sheetItem("tasksSheetReward10")
                const y = pill.mapToItem(body, 0, 0).y
                verify(y >= 0 && y + pill.height <= body.height, "the focused pill is scrolled into view")
                keyClick(Qt.Key_Escape)
                tryVerify(() => !screen.sheet.visible)
            } finally {
                window.width = size.width
                window.height = size.height
            }
        }

        function test_aControlHiddenWhileFocusedHandsTheFocusOn() {
            setUpScreen(false)
            tabTo("tasksSuggestion0")
            keyClick(Qt.Key_Space)
            tryVerify(() => port.callLog().length === 1)
            tryVerify(() => focused() === findChild(screen, "tasksRow_n0"))
            verify(!item("tasksSuggestion0").visible)
        }
    }
}
