import QtQuick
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
        hours.showAt(hour)
        minutes.showAt(minute)
        hours.forceActiveFocus(Qt.OtherFocusReason)
    }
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
            wrapMode: Text.Wrap
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            KitTimeWheel {
                id: hours
                objectName: "timePickerHours"
                theme: picker.theme
                name: L10n.s.kitTimeHour
                model: 24
                onCurrentIndexChanged: picker.hour = currentIndex
                onConfirmed: picker.confirm()
            }
            KitText {
                anchors.verticalCenter: parent.verticalCenter
                text: ":"
                textStyle: picker.theme.text.titleLarge
            }
            KitTimeWheel {
                id: minutes
                objectName: "timePickerMinutes"
                theme: picker.theme
                name: L10n.s.kitTimeMinute
                model: 60
                onCurrentIndexChanged: picker.minute = currentIndex
                onConfirmed: picker.confirm()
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
