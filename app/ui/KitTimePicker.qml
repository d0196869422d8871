import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Murvello

// A 24-hour time picker: two wheels (hours, minutes) in a dialog with Cancel
// and OK. Qt 6.4 has no time picker. picked(hour, minute) only on OK.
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

    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: 280
    implicitHeight: contentHeight + topPadding + bottomPadding
    padding: 24
    T.Overlay.modal: Rectangle { color: picker.theme.colors.scrim }
    KitFocusReturn { popup: picker }
    background: Rectangle {
        radius: picker.theme.components.dialog.radius
        color: picker.theme.components.dialog.background
    }

    contentItem: Column {
        spacing: 16
        KitText {
            width: parent.width
            text: picker.title
            textStyle: picker.theme.components.dialog.title
            horizontalAlignment: Text.AlignHCenter
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            Tumbler {
                id: hours
                objectName: "timePickerHours"
                model: 24
                visibleItemCount: 3
                width: 64
                height: 150
                onCurrentIndexChanged: picker.hour = currentIndex
                delegate: KitText {
                    required property int index
                    text: index < 10 ? "0" + index : "" + index
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    opacity: 1.0 - Math.abs(Tumbler.displacement) / (hours.visibleItemCount / 2)
                    textStyle: picker.theme.text.titleLarge
                }
            }
            KitText {
                anchors.verticalCenter: parent.verticalCenter
                text: ":"
                textStyle: picker.theme.text.titleLarge
            }
            Tumbler {
                id: minutes
                objectName: "timePickerMinutes"
                model: 60
                visibleItemCount: 3
                width: 64
                height: 150
                onCurrentIndexChanged: picker.minute = currentIndex
                delegate: KitText {
                    required property int index
                    text: index < 10 ? "0" + index : "" + index
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    opacity: 1.0 - Math.abs(Tumbler.displacement) / (minutes.visibleItemCount / 2)
                    textStyle: picker.theme.text.titleLarge
                }
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            PulseTextAction {
                objectName: "timePickerCancel"
                label: L10n.s.blockingCancel
                pressAction: () => picker.close()
            }
            PulseTextAction {
                objectName: "timePickerOk"
                label: L10n.s.blockingOk
                pressAction: () => {
                    picker.close()
                    picker.picked(picker.hour, picker.minute)
                }
            }
        }
    }
}
