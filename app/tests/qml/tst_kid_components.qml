import QtQuick
import QtTest
import Murvello

// The kid components: the grid's rows and cells, the figure block and the
// row as a screen reader reads them, the progress bar's gradient fill, the
// section label's style and the page frame's spacing.
Item {
    id: stage
    width: 600
    height: 700

TestCase {
    id: testCase
    name: "KidComponents"
    when: windowShown

    readonly property var k: Design.kidTheme.kidColors

    function initTestCase() { Design.reduceMotion = true; L10n.setLocale("en") }
    function cleanupTestCase() { Design.reduceMotion = false }

    function grab(item) {
        let image = null
        item.grabToImage(function(result) { image = result.image })
        tryVerify(function() { return image !== null }, 10000)
        return image
    }
    function make(component, properties) {
        const item = createTemporaryObject(component, stage, properties || {})
        verify(item)
        waitForRendering(item)
        return item
    }
    function close(a, b) { return Math.abs(a.r - b.r) < 0.04 && Math.abs(a.g - b.g) < 0.04 && Math.abs(a.b - b.b) < 0.04 }

    Component {
        id: grid
        KidGrid {
            width: 320
            columns: 3
            gap: 10
            Rectangle { implicitHeight: 40 }
            Rectangle { implicitHeight: 70 }
            Rectangle { implicitHeight: 20 }
            Rectangle { implicitHeight: 30 }
        }
    }
    Component { id: emptyGrid; KidGrid { width: 320; columns: 3 } }
    // The third cell starts hidden.
    Component {
        id: gridWithHidden
        KidGrid {
            width: 320
            columns: 2
            gap: 10
            Rectangle { implicitHeight: 40 }
            Rectangle { implicitHeight: 50 }
            Rectangle { implicitHeight: 60; visible: false }
            Rectangle { implicitHeight: 30 }
        }
    }
    Component { id: stat; KidStat { width: 200 } }
    Component { id: row; KidRow { width: 300 } }
    Component { id: bar; KidProgressBar { width: 200; height: 12 } }
    Component { id: sectionLabel; KidSectionLabel { width: 300; text: "LESSONS"; trailing: "3 OF 5" } }
    Component {
        id: page
        KidPage {
            width: 400; height: 500
            title: "Lessons"
            Rectangle { objectName: "firstChild"; width: 10; height: 10 }
        }
    }

    // Three columns and four children: two rows; the child alone in the
    // second row is as wide as the cells above it, and each cell takes the
    // height of the tallest of its row.
    function test_gridRowsAndCells() {
        const g = make(grid)
        tryVerify(function() { return g.implicitHeight === 70 + 10 + 30 })
        const cells = [g.children[0], g.children[1], g.children[2], g.children[3]]
        const width = (320 - 2 * 10) / 3
        for (let i = 0; i < 3; ++i) {
            compare(cells[i].y, 0)
            compare(cells[i].x, i * (width + 10))
            compare(cells[i].width, width)
            compare(cells[i].height, 70)
        }
        compare(cells[3].x, 0)
        compare(cells[3].y, 80)
        compare(cells[3].width, width)
        compare(cells[3].height, 30)
        compare(make(emptyGrid).implicitHeight, 0)
    }

    // Cells shown or hidden after the grid was laid out: it lays itself out
    // again from the cells now visible, leaving neither a cell at the origin
    // with no width nor an empty row.
    function test_gridFollowsCellsShownAndHidden() {
        const g = make(gridWithHidden)
        const cells = [g.children[0], g.children[1], g.children[2], g.children[3]]
        const width = (320 - 10) / 2
        tryVerify(function() { return g.implicitHeight === 50 + 10 + 30 }, 60000, "the grid laid out without its hidden cell")
        compare(cells[3].x, 0)
        compare(cells[3].y, 60)

        cells[2].visible = true
        tryVerify(function() { return g.implicitHeight === 50 + 10 + 60 }, 60000, "the grid laid out with the shown cell")
        compare(cells[2].x, 0)
        compare(cells[2].y, 60)
        compare(cells[2].width, width)
        compare(cells[2].height, 60)
        compare(cells[3].x, width + 10)
        compare(cells[3].y, 60)
        compare(cells[3].height, 60)

        cells[0].visible = false
        cells[1].visible = false
        tryVerify(function() { return g.implicitHeight === 60 }, 60000, "the grid laid out without its first row")
        compare(cells[2].y, 0)
        compare(cells[3].y, 0)
        compare(cells[3].x, width + 10)
    }

    function test_statReadsAsOneSentence_data() {
        return [
            { tag: "value", value: "12", name: "12 lessons. this week" },
            { tag: "absent", value: undefined, name: "— lessons. this week" },
        ]
    }
    function test_statReadsAsOneSentence(data) {
        const s = make(stat, { value: data.value, label: "lessons", caption: "this week" })
        compare(s.Accessible.role, Accessible.StaticText)
        compare(s.Accessible.name, data.name)
        compare(findChild(s, "kidStatValue").text, data.value === undefined ? "—" : data.value)
    }

    function test_rowIsOneButtonOrAGroup() {
        let taps = 0
        const tapped = make(row, { title: "Maths", subtitle: "3 lessons" })
        tapped.tapAction = function() { taps++ }
        compare(tapped.Accessible.role, Accessible.Button)
        compare(tapped.Accessible.name, "Maths. 3 lessons")
        verify(tapped.activeFocusOnTab)
        tapped.accessibilityLabel = "Open maths"
        compare(tapped.Accessible.name, "Open maths")
        mouseClick(tapped)
        compare(taps, 1)
        tapped.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(taps, 2)

        const labelled = make(row, { title: "Streak", accessibilityLabel: "Streak of 4 days" })
        compare(labelled.Accessible.role, Accessible.Grouping)
        compare(labelled.Accessible.name, "Streak of 4 days")
        verify(!labelled.activeFocusOnTab)
        const plain = make(row, { title: "Streak" })
        verify(plain.Accessible.ignored)
        verify(!findChild(plain, "kidRowTitle").Accessible.ignored)
        verify(!findChild(plain, "kidRowSubtitle").visible)
    }

    // Filled from the left with the primary horizontal gradient, over the
    // value clamped to 0..1 (not a number: empty).
    function test_progressBar_data() {
        return [
            { tag: "over one", value: 1.7, fill: 200 },
            { tag: "half", value: 0.5, fill: 100 },
            { tag: "not a number", value: NaN, fill: 0 },
            { tag: "text", value: "x", fill: 0 },
        ]
    }
    function test_progressBar(data) {
        const b = make(bar, { value: data.value })
        const fill = findChild(b, "kidProgressFill")
        compare(fill.width, data.fill)
        const image = grab(b)
        if (data.fill === 200) {
            verify(close(probe.pixel(image, 8, 6), k.primary), "starts in the primary colour")
            verify(close(probe.pixel(image, 192, 6), k.secondary), "ends in the secondary colour")
        }
        if (data.fill === 0) verify(close(probe.pixel(image, 100, 6), k.hairline), "the track alone")
    }

    function test_sectionLabelStyle() {
        const l = make(sectionLabel)
        const label = findChild(l, "kidSectionLabelText")
        const trailing = findChild(l, "kidSectionLabelTrailing")
        for (const t of [label, trailing]) {
            compare(t.textStyle.size, 10.5)
            compare(t.textStyle.weight, 600)
            verify(close(t.color, k.inkMuted))
        }
        fuzzyCompare(label.textStyle.letterSpacing, 1.05, 0.001)
        compare(trailing.textStyle.letterSpacing, 0)
    }

    // Padded 16 at the top and 20 at the sides, the header then a gap of 24.
    function test_pageSpacing() {
        const p = make(page)
        const title = findChild(p, "kidPageTitle")
        const first = findChild(p, "firstChild")
        const titleAt = title.mapToItem(p, 0, 0)
        compare(titleAt.x, 20)
        compare(titleAt.y, 16)
        const header = title.parent.parent
        compare(first.mapToItem(p, 0, 0).y, header.mapToItem(p, 0, 0).y + header.height + 24)
        verify(!findChild(p, "kidPageBack").visible)
    }
}
}
