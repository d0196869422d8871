import QtQuick
import QtTest
import Murvello

// Texts that add strikeout or letter spacing to their style still draw in the
// style's family, size and weight.
Item {
    id: stage
    width: 800
    height: 600

    Component {
        id: rowComponent
        TaskRow {
            width: 600
            name: "Morning run"
            detail: "every day · +5 Breath"
            glyph: Icons.fromCodePoint(0xE05F)
            hue: Design.light.colors.taskHues[0]
            hueSoft: Design.light.colors.taskHues[0]
        }
    }
    Component { id: sheetLabelComponent; TaskSheetLabel { text: "ICON" } }
    Component { id: fieldComponent; LabeledTextField { width: 320; label: "New PIN"; labelAbove: true } }

    TestCase {
        name: "KitTextStyles"
        when: windowShown

        readonly property var t: Design.theme.text

        // The drawn text items under an item, by their text.
        function textNamed(root, text) {
            if (root.text === text && root.font !== undefined) return root
            for (let i = 0; i < root.children.length; ++i) {
                const found = textNamed(root.children[i], text)
                if (found) return found
            }
            return null
        }

        function expectStyle(item, style, what) {
            verify(item, what)
            compare(item.font.family, style.family, what + ": family")
            compare(item.font.weight, style.weight, what + ": weight")
            compare(item.font.pixelSize, Math.round(style.size), what + ": pixel size")
        }

        function test_task_row_data() {
            return [{ tag: "due", done: false }, { tag: "done", done: true }]
        }

        function test_task_row(data) {
            const row = createTemporaryObject(rowComponent, stage, { done: data.done })
            waitForRendering(row)
            const name = textNamed(row, "Morning run")
            expectStyle(name, t.titleSmall, "task name")
            compare(name.font.strikeout, data.done)
            expectStyle(textNamed(row, "every day · +5 Breath"), t.bodySmall, "detail line")
        }

        function test_sheet_label() {
            const label = createTemporaryObject(sheetLabelComponent, stage)
            waitForRendering(label)
            expectStyle(label, t.labelSmall.withWeight(700), "section label")
            fuzzyCompare(label.font.letterSpacing, 0.72, 0.01)
        }

        function test_label_above_field() {
            const field = createTemporaryObject(fieldComponent, stage)
            waitForRendering(field)
            const label = textNamed(field, "NEW PIN")
            expectStyle(label, t.labelSmall.withSize(12).withWeight(700), "label above the field")
            fuzzyCompare(label.font.letterSpacing, 0.72, 0.01)
        }
    }
}
