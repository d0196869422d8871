import QtQuick
import QtQuick.Controls.Basic
import Murvello

// One wheel of the time picker: dragged, turned with the mouse wheel, moved
// by a click on the number above or below or by the arrow keys; Enter
// confirms. Assistive technology reads it as a spin box named `name` with its
// value. (A plain item carries the role: Qt 6.4 puts a control's own role back
// over the one given in QML once a screen reader asks.)
Item {
    id: wheel
    property var theme: Design.theme
    property string name
    property alias model: tumbler.model
    property alias currentIndex: tumbler.currentIndex
    readonly property alias currentItem: tumbler.currentItem
    // What assistive technology reads of a spin box.
    readonly property int value: tumbler.currentIndex
    readonly property int from: 0
    readonly property int to: tumbler.count - 1
    property real turned: 0
    signal confirmed()

    function step(by) {
        if (tumbler.count > 0) tumbler.currentIndex = (tumbler.currentIndex + by + tumbler.count) % tumbler.count
    }
    // Straight to the number, without turning.
    function showAt(index) { tumbler.positionViewAtIndex(index, Tumbler.Center) }
    function twoDigits(n) { return n < 10 ? "0" + n : "" + n }

    implicitWidth: 64
    implicitHeight: 150
    activeFocusOnTab: true
    // As every spin box: Up raises the number, Down lowers it.
    Keys.onUpPressed: step(1)
    Keys.onDownPressed: step(-1)
    Keys.onReturnPressed: confirmed()
    Keys.onEnterPressed: confirmed()
    Accessible.role: Accessible.SpinBox
    Accessible.name: name
    Accessible.description: twoDigits(value)
    Accessible.focusable: true
    Accessible.onIncreaseAction: step(1)
    Accessible.onDecreaseAction: step(-1)

    Tumbler {
        id: tumbler
        anchors.fill: parent
        visibleItemCount: 3
        // The wheel takes the keys, not its view.
        focusPolicy: Qt.NoFocus
        activeFocusOnTab: false
        Accessible.ignored: true
        delegate: KitText {
            required property int index
            text: wheel.twoDigits(index)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            opacity: 1.0 - Math.abs(Tumbler.displacement) / (tumbler.visibleItemCount / 2)
            textStyle: wheel.theme.text.titleLarge
            Accessible.ignored: true
            // On the number itself: the wheel's view takes a press before the wheel would.
            TapHandler {
                onTapped: {
                    wheel.forceActiveFocus(Qt.MouseFocusReason)
                    tumbler.currentIndex = parent.index
                }
            }
        }
    }
    WheelHandler {
        // A notch is 120; a touchpad sends less at a time.
        onWheel: (event) => {
            wheel.turned += event.angleDelta.y
            while (Math.abs(wheel.turned) >= 120) {
                wheel.step(wheel.turned > 0 ? -1 : 1)
                wheel.turned -= wheel.turned > 0 ? 120 : -120
            }
        }
    }
    KitFocusRing {
        theme: wheel.theme
        shown: wheel.activeFocus
        radius: 12
    }
}
