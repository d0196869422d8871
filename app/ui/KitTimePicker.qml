import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Murvello

// A 24-hour time picker: two wheels (hours, minutes) in a dialog with Cancel
// and OK. Qt 6.4 has no time picker. picked(hour, minute) only on OK (or
// Enter on a wheel). It shows in the middle of the window, whatever item
// declares it.
T.Dialog {
    id: picker
    property var theme: Design.theme
    property int hour: 0
    property int minute: 0
    signal picked(int hour, int minute)

    function ask(h, m) {
        hour = h
        minute = m
        hours.currentIndex = h
        minutes.currentIndex = m
        open()
    }
    function confirm() {
        close()
        picked(hour, minute)
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(280, parent ? parent.width - 32 : 280)
    implicitHeight: contentHeight + topPadding + bottomPadding
    padding: 24
    onOpened: {
        // Straight to the asked time: a hidden wheel would turn to it on show.
        hours.positionViewAtIndex(hour, Tumbler.Center)
        minutes.positionViewAtIndex(minute, Tumbler.Center)
        hours.forceActiveFocus(Qt.OtherFocusReason)
    }
    T.Overlay.modal: Rectangle { color: picker.theme.colors.scrim }
    KitFocusReturn { popup: picker }
    background: Rectangle {
        radius: picker.theme.components.dialog.radius
        color: picker.theme.components.dialog.background
    }

    // One wheel: dragged, turned with the mouse wheel, moved by a click on the
    // number above or below, or by the arrow keys; Enter takes the time.
    component Wheel: Tumbler {
        id: wheel
        property string name
        // What assistive technology reads of a spin box.
        readonly property int value: currentIndex
        readonly property int from: 0
        readonly property int to: count - 1
        property real turned: 0

        function step(by) {
            if (count > 0) currentIndex = (currentIndex + by + count) % count
        }

        visibleItemCount: 3
        width: 64
        height: 150
        activeFocusOnTab: true
        Keys.onUpPressed: step(-1)
        Keys.onDownPressed: step(1)
        Keys.onReturnPressed: picker.confirm()
        Keys.onEnterPressed: picker.confirm()
        Accessible.role: Accessible.SpinBox
        Accessible.name: name
        Accessible.description: currentIndex < 10 ? "0" + currentIndex : "" + currentIndex
        Accessible.onIncreaseAction: step(1)
        Accessible.onDecreaseAction: step(-1)

        // Spelled out: Qt 6.4 does not wrap a delegate in a component inside an inline component.
        delegate: Component {
            KitText {
                required property int index
                text: index < 10 ? "0" + index : "" + index
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1.0 - Math.abs(Tumbler.displacement) / (wheel.visibleItemCount / 2)
                textStyle: picker.theme.text.titleLarge
                // On the number itself: the wheel's view takes a press before the wheel would.
                TapHandler {
                    onTapped: {
                        wheel.forceActiveFocus(Qt.MouseFocusReason)
                        wheel.currentIndex = parent.index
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
            theme: picker.theme
            shown: wheel.activeFocus
            radius: 12
        }
    }

    contentItem: Column {
        spacing: 16
        KitText {
            width: parent.width
            text: picker.title
            textStyle: picker.theme.components.dialog.title
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            Wheel {
                id: hours
                objectName: "timePickerHours"
                name: L10n.s.kitTimeHour
                model: 24
                onCurrentIndexChanged: picker.hour = currentIndex
            }
            KitText {
                anchors.verticalCenter: parent.verticalCenter
                text: ":"
                textStyle: picker.theme.text.titleLarge
            }
            Wheel {
                id: minutes
                objectName: "timePickerMinutes"
                name: L10n.s.kitTimeMinute
                model: 60
                onCurrentIndexChanged: picker.minute = currentIndex
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            PulseTextAction {
                objectName: "timePickerCancel"
                width: Math.max(64, implicitWidth)
                theme: picker.theme
                label: L10n.s.blockingCancel
                pressAction: () => picker.close()
            }
            PulseTextAction {
                objectName: "timePickerOk"
                width: Math.max(64, implicitWidth)
                theme: picker.theme
                label: L10n.s.blockingOk
                pressAction: () => picker.confirm()
            }
        }
    }
}
