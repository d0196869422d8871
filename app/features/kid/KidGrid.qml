import QtQuick
import Murvello

// Its children in rows of `columns` equal cells, `gap` apart both ways; each
// cell as tall as the tallest of its row, a short last row keeping the
// column widths of the others.
Item {
    id: grid
    property int columns: 2
    property real gap: 12
    readonly property real cellWidth: columns > 0 ? Math.max(0, (width - gap * (columns - 1)) / columns) : 0

    implicitHeight: laidOut
    property real laidOut: 0

    onChildrenChanged: relayoutSoon()
    onWidthChanged: relayoutSoon()
    onColumnsChanged: relayoutSoon()
    onGapChanged: relayoutSoon()
    onVisibleChanged: relayoutSoon()
    Component.onCompleted: relayout()

    // Every child that can be a cell, shown or not.
    function members() {
        const out = []
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            // A Repeater sits among its items: it is not a cell.
            if (child.hasOwnProperty("delegate") && child.hasOwnProperty("model")) continue
            out.push(child)
        }
        return out
    }
    // The cells laid out: the members shown now.
    function cells() { return members().filter(child => child.visible) }
    property bool pending: false
    function relayoutSoon() {
        if (pending) return
        pending = true
        Qt.callLater(relayout)
    }
    function relayout() {
        pending = false
        // Hidden, every cell reads hidden: the grid is laid out once shown.
        if (!grid.visible) return
        const list = cells()
        let y = 0
        for (let start = 0; start < list.length && columns > 0; start += columns) {
            const run = list.slice(start, start + columns)
            let tallest = 0
            for (const cell of run) tallest = Math.max(tallest, cell.implicitHeight)
            for (let c = 0; c < run.length; ++c) {
                run[c].x = c * (cellWidth + gap)
                run[c].y = y
                run[c].width = cellWidth
                run[c].height = tallest
            }
            y += tallest + gap
        }
        laidOut = list.length > 0 ? y - gap : 0
    }
    // A cell whose content grows, or that is shown or hidden, lays the grid
    // out again. Every member is watched: one hidden now may be shown later,
    // and a list of the visible ones alone would be remade (its watchers
    // with it) by the very change it is to report.
    Instantiator {
        model: grid.members()
        delegate: Connections {
            required property var modelData
            target: modelData
            function onImplicitHeightChanged() { grid.relayoutSoon() }
            function onVisibleChanged() { grid.relayoutSoon() }
        }
    }
}
