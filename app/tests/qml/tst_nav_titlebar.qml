import QtQuick
import QtTest
import Murvello

// The window's own title bar: dragging moves the window, a double click
// maximises or restores, and the three buttons act on the window.
Item {
    id: stage
    width: 1280
    height: 200

    QtObject {
        id: fakeControls
        property var calls: []
        function record(name) { calls = calls.concat([name]) }
        function minimize() { record("minimize") }
        function toggleMaximized() { record("toggleMaximized") }
        function close() { record("close") }
        function startMove() { record("startMove") }
    }

    Component {
        id: barComponent
        PulseTitleBar { width: stage.width; controls: fakeControls }
    }

    TestCase {
        name: "NavTitleBar"
        when: windowShown

        function init() { fakeControls.calls = [] }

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

        function test_buttons_in_order_at_the_right() {
            const bar = createTemporaryObject(barComponent, stage)
            const min = findChild(bar, "titleBarButton_minimize")
            const close = findChild(bar, "titleBarButton_close")
            verify(min.mapToItem(bar, 0, 0).x < close.mapToItem(bar, 0, 0).x)
            compare(close.mapToItem(bar, 0, 0).x + close.width, bar.width)
        }
    }
}
