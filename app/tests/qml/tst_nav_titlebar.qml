import QtQuick
import QtTest
import Murvello

// The window's own title bar: dragging moves the window, a double click
// maximises or restores, and the three buttons act on the window and name
// themselves in tooltips. The frameless window's edges resize it.
Item {
    id: stage
    width: 1280
    height: 200

    QtObject {
        id: fakeControls
        property var calls: []
        property bool maximized: false
        function record(name) { calls = calls.concat([name]) }
        function minimize() { record("minimize") }
        function toggleMaximized() { record("toggleMaximized") }
        function close() { record("close") }
        function startMove() { record("startMove") }
        function startResize(edges) { record("startResize " + edges) }
    }

    Component {
        id: barComponent
        PulseTitleBar { width: stage.width; controls: fakeControls }
    }
    // The bar above an opaque page, as the app lays them out.
    Component {
        id: barOverPage
        Column {
            width: stage.width
            property alias bar: pageBar
            PulseTitleBar { id: pageBar; width: parent.width; controls: fakeControls }
            Rectangle { width: parent.width; height: 160; color: "#ff0000" }
        }
    }

    Component {
        id: frameComponent
        Item {
            width: 400
            height: 300
            WindowResizeFrame { controls: fakeControls }
        }
    }

    TestCase {
        name: "NavTitleBar"
        when: windowShown

        function init() {
            fakeControls.calls = []
            fakeControls.maximized = false
        }
        function cleanup() { L10n.setLocale("en") }

        function test_drag_area() {
            const bar = createTemporaryObject(barComponent, stage)
            compare(bar.height, 40)
            const drag = findChild(bar, "titleBarDragArea")
            mousePress(drag, 200, 20)
            mouseRelease(drag, 200, 20)
            compare(fakeControls.calls, ["startMove"])
            fakeControls.calls = []
            mouseDoubleClickSequence(drag, 200, 20)
            verify(fakeControls.calls.indexOf("toggleMaximized") >= 0, JSON.stringify(fakeControls.calls))
        }

        function test_buttons_data() {
            return [
                { tag: "minimize", name: "titleBarButton_minimize", call: "minimize", label: "Minimize" },
                { tag: "maximize", name: "titleBarButton_maximize", call: "toggleMaximized", label: "Maximize or restore" },
                { tag: "close", name: "titleBarButton_close", call: "close", label: "Close" },
            ]
        }

        function test_buttons(data) {
            const bar = createTemporaryObject(barComponent, stage)
            const button = findChild(bar, data.name)
            compare(button.width, 46)
            compare(button.Accessible.name, data.label)
            mouseClick(button)
            compare(fakeControls.calls, [data.call])
            // And from the keyboard.
            button.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(fakeControls.calls, [data.call, data.call])
        }

        function test_maximize_turns_into_restore_while_maximized() {
            const bar = createTemporaryObject(barComponent, stage)
            const glyph = findChild(bar, "titleBarGlyph_maximize")
            compare(glyph.text, String.fromCodePoint(0xE167))
            fakeControls.maximized = true
            compare(glyph.text, String.fromCodePoint(0xE09E))
            compare(findChild(bar, "titleBarButton_maximize").Accessible.name, "Maximize or restore")
            fakeControls.maximized = false
            compare(glyph.text, String.fromCodePoint(0xE167))
        }

        function test_tooltips_name_the_buttons_data() {
            return [
                { tag: "minimize-en", name: "minimize", locale: "en", label: "Minimize" },
                { tag: "maximize-pt", name: "maximize", locale: "pt", label: "Maximizar ou restaurar" },
                { tag: "close-pt", name: "close", locale: "pt", label: "Fechar" },
            ]
        }

        function test_tooltips_name_the_buttons(data) {
            L10n.setLocale(data.locale)
            const bar = createTemporaryObject(barOverPage, stage).bar
            const button = findChild(bar, "titleBarButton_" + data.name)
            const tip = findChild(button, "titleBarToolTip_" + data.name)
            verify(!tip.opened)
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(function() { return tip.opened }, 3000)
            compare(tip.text, data.label)
            // Inside the window, also for the button at its right edge.
            const topLeft = tip.contentItem.mapToItem(null, 0, 0)
            verify(topLeft.x >= 0 && topLeft.x + tip.contentItem.width <= stage.width, JSON.stringify(topLeft))
            // Its surface holds the whole label and is drawn over the page below the bar.
            const surface = tip.background
            verify(surface.width >= tip.contentItem.implicitWidth && surface.height >= tip.contentItem.implicitHeight,
                   surface.width + "x" + surface.height)
            const inside = surface.mapToItem(stage, 3, surface.height / 2)
            verify(inside.y > bar.height, "the tip hangs over the page")
            const picture = grabImage(stage)
            verify(Qt.colorEqual(picture.pixel(Math.round(inside.x), Math.round(inside.y)), surface.color),
                   "" + picture.pixel(Math.round(inside.x), Math.round(inside.y)))
            mouseMove(bar, 10, 10)
            tryVerify(function() { return !tip.visible }, 3000)
        }

        function test_edges_and_corners_resize_data() {
            return [
                { tag: "top", x: 200, y: 1, edges: Qt.TopEdge },
                { tag: "bottom", x: 200, y: 298, edges: Qt.BottomEdge },
                { tag: "left", x: 1, y: 150, edges: Qt.LeftEdge },
                { tag: "right", x: 398, y: 150, edges: Qt.RightEdge },
                { tag: "top-left", x: 2, y: 2, edges: Qt.TopEdge | Qt.LeftEdge },
                { tag: "top-right", x: 397, y: 2, edges: Qt.TopEdge | Qt.RightEdge },
                { tag: "bottom-left", x: 2, y: 297, edges: Qt.BottomEdge | Qt.LeftEdge },
                { tag: "bottom-right", x: 397, y: 297, edges: Qt.BottomEdge | Qt.RightEdge },
            ]
        }

        function test_edges_and_corners_resize(data) {
            const host = createTemporaryObject(frameComponent, stage)
            mousePress(host, data.x, data.y)
            mouseRelease(host, data.x, data.y)
            compare(fakeControls.calls, ["startResize " + data.edges])
        }

        function test_inside_and_maximized_do_not_resize() {
            const host = createTemporaryObject(frameComponent, stage)
            mousePress(host, 200, 150)
            mouseRelease(host, 200, 150)
            mousePress(host, 200, 20)
            mouseRelease(host, 200, 20)
            compare(fakeControls.calls, [])
            fakeControls.maximized = true
            mousePress(host, 1, 150)
            mouseRelease(host, 1, 150)
            mousePress(host, 2, 2)
            mouseRelease(host, 2, 2)
            compare(fakeControls.calls, [])
        }

        function test_buttons_in_order_at_the_right() {
            const bar = createTemporaryObject(barComponent, stage)
            const min = findChild(bar, "titleBarButton_minimize")
            const close = findChild(bar, "titleBarButton_close")
            verify(min.mapToItem(bar, 0, 0).x < close.mapToItem(bar, 0, 0).x)
            compare(close.mapToItem(bar, 0, 0).x + close.width, bar.width)
        }
    }
}
