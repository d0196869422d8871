import QtQuick
import Murvello

// The weekly schedule form over the draft a ScheduleEditorViewModel keeps:
// all the time or chosen hours, the days, the windows and the time zone.
Column {
    id: form
    property var theme: Design.theme
    property var viewModel: null
    property string allTheTimeBody: L10n.s.blockingAllTheTimeBody
    property string chosenHoursBody: L10n.s.blockingChosenHoursBody
    readonly property alias timePicker: timePicker
    readonly property alias removeDialog: removeDialog
    spacing: 10

    KitTimePicker {
        id: timePicker
        objectName: "scheduleTimePicker"
        property int windowIndex: -1
        property bool forStart: true
        onPicked: (hour, minute) => form.viewModel.setWindowTime(windowIndex, forStart, hour, minute)
    }
    ConfirmDialog {
        id: removeDialog
        objectName: "scheduleRemoveDialog"
        property int windowIndex: -1
        title: L10n.s.blockingRemoveWindowTitle
        message: L10n.s.blockingRemoveWindowBody
        confirmLabel: L10n.s.blockingRemove
        icon: Icons.trash2
        onAnswered: (yes) => { if (yes) form.viewModel.removeWindow(windowIndex) }
    }

    // The window just added takes the keyboard on its start time: a focus
    // left on the button that added it says nothing of the new row.
    function focusNewWindow() {
        const row = windowRepeater.count > 0 ? windowRepeater.itemAt(windowRepeater.count - 1) : null
        if (!row) return
        const first = row.nextItemInFocusChain(true)
        for (let it = first; it; it = it.parent) {
            if (it === row) { first.forceActiveFocus(Qt.TabFocusReason); return }
        }
    }
    function pick(index, start) {
        timePicker.windowIndex = index
        timePicker.forStart = start
        timePicker.title = start ? L10n.s.blockingStartTip : L10n.s.blockingEndTip
        const minutes = viewModel.windowMinute(index, start)
        timePicker.ask(Math.floor(minutes / 60), minutes % 60)
    }

    SectionHeader { width: parent.width; title: L10n.s.blockingWhenToBlock }
    SelectableCard {
        objectName: "scheduleAllTheTime"
        width: parent.width
        icon: Icons.shield
        title: L10n.s.blockingAllTheTime
        description: form.allTheTimeBody
        selected: !form.viewModel.scheduled
        tapAction: () => form.viewModel.setScheduled(false)
    }
    SelectableCard {
        objectName: "scheduleChosenHours"
        width: parent.width
        icon: Icons.clock
        title: L10n.s.blockingChosenHours
        description: form.chosenHoursBody
        selected: form.viewModel.scheduled
        tapAction: () => form.viewModel.setScheduled(true)
    }

    Column {
        visible: form.viewModel.scheduled
        width: parent.width
        spacing: 10

        Item { width: 1; height: 6 }
        SectionHeader { width: parent.width; title: L10n.s.blockingDaysOfWeek }
        Flow {
            objectName: "scheduleDays"
            width: parent.width
            spacing: 8
            // A day picked changes its own row only: the pills keep the keyboard's focus.
            Repeater {
                model: form.viewModel.days
                delegate: ChoicePill {
                    required property var model
                    required property int index
                    objectName: "scheduleDay" + index
                    label: model.label
                    checkMark: true
                    multiple: true
                    semanticsLabel: model.tooltip
                    selected: model.selected
                    tapAction: () => form.viewModel.toggleDay(index)
                }
            }
        }
        FieldError {
            objectName: "scheduleDayError"
            visible: form.viewModel.showDayError
            width: parent.width
            text: L10n.s.blockingPickDay
        }

        Item { width: 1; height: 6 }
        SectionHeader {
            width: parent.width
            title: L10n.s.blockingTimeWindows
            subtitle: L10n.s.blockingTimeWindowsBody
        }
        EmptyState {
            objectName: "scheduleNoWindows"
            visible: form.viewModel.windows.count === 0
            width: parent.width
            compact: true
            icon: Icons.clock
            title: L10n.s.blockingNoWindowsTitle
            message: L10n.s.blockingNoWindowsBody
        }
        Repeater {
            id: windowRepeater
            model: form.viewModel.windows
            delegate: WindowRow {
                required property var model
                required property int index
                objectName: "scheduleWindow" + index
                width: form.width
                window: model
                onStartRequested: form.pick(index, true)
                onEndRequested: form.pick(index, false)
                onRemoveRequested: {
                    removeDialog.windowIndex = index
                    removeDialog.ask()
                }
            }
        }
        FieldError {
            objectName: "scheduleWindowError"
            visible: form.viewModel.showWindowError
            width: parent.width
            text: L10n.s.blockingAddWindowError
        }
        PulseGhostButton {
            objectName: "scheduleAddWindow"
            width: parent.width
            label: L10n.s.blockingAddWindow
            leadingIcon: Icons.clock
            pressAction: () => {
                form.viewModel.addWindow()
                Qt.callLater(form.focusNewWindow)
            }
        }
        Item { width: 1; height: 4 }
        Row {
            width: parent.width
            spacing: 10
            KitIcon { glyph: Icons.globe; size: 16; color: form.theme.colors.textMuted }
            Column {
                width: parent.width - 26
                KitText {
                    objectName: "scheduleTimeZone"
                    width: parent.width
                    text: form.viewModel.timeZoneText
                    textFormat: Text.PlainText
                    textStyle: form.theme.text.bodySmall.withWeight(600)
                }
                KitText {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: L10n.s.blockingTimeZoneBody
                    textStyle: form.theme.text.bodySmall.withColor(form.theme.colors.textMuted)
                }
            }
        }
    }
}
