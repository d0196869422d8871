import QtQuick
import QtQuick.Templates as T
import Murvello

// The sheet between the user and a pause (or the removal of device
// administration): the agreed friction, then "Pause now". Tapping outside
// does not close it. Needs only the app context's `protection`.
KitBottomSheet {
    id: sheet
    // true after a successful operation; false when closed any other way.
    signal finished(bool result)
    readonly property alias viewModel: vm
    property bool answered: false

    function openFor(purpose) {
        vm.purpose = purpose || "pause"
        answered = false
        open()
    }

    sheetModel: vm
    closePolicy: T.Popup.CloseOnEscape
    title: vm.title
    height: Math.min(maxHeight, body.implicitHeight + 56)

    onOpened: {
        // After the first frame, still open: the friction starts.
        Qt.callLater(() => { if (sheet.opened) vm.open() })
        if (vm.pinFriction) pinField.input.forceActiveFocus()
    }
    onClosed: if (!answered) { answered = true; finished(false) }

    UnlockSheetViewModel {
        id: vm
        port: AppContext.protection
        onClosed: (result) => {
            sheet.answered = true
            sheet.finished(result)
            sheet.close()
        }
    }

    contentItem: Item {
        Column {
            id: body
            x: 24
            y: 28
            width: parent.width - 48
            spacing: 16

            KitText {
                objectName: "unlockTitle"
                width: parent.width
                text: vm.title
                textStyle: sheet.theme.text.headlineSmall
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
            }
            KitText {
                objectName: "unlockBody"
                width: parent.width
                text: vm.bodyText
                textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.textBody)
                wrapMode: Text.WordWrap
            }

            LabeledTextField {
                id: pinField
                objectName: "unlockPin"
                visible: vm.pinFriction
                width: parent.width
                label: L10n.s.protectionPinLabel
                text: vm.pin
                inputMethodHints: Qt.ImhDigitsOnly
                inputFilter: RegularExpressionValidator { regularExpression: /[0-9]{0,8}/ }
                maxLength: 8
                obscureText: !vm.showPin
                errorText: vm.pinError
                onChanged: (text) => vm.pin = text
                onSubmitted: vm.confirm()
                suffix: KitIconButton {
                    objectName: "unlockPinToggle"
                    glyph: vm.showPin ? Icons.eyeOff : Icons.eye
                    glyphSize: 18
                    tooltip: vm.pinToggleTip
                    pressAction: () => { vm.showPin = !vm.showPin }
                }
            }

            StatusCard {
                objectName: "unlockStatus"
                width: parent.width
                visible: vm.block === UnlockSheetViewModel.Failed || vm.block === UnlockSheetViewModel.Ready
                tone: vm.block === UnlockSheetViewModel.Ready ? "positive" : "caution"
                icon: vm.block === UnlockSheetViewModel.Ready ? Icons.lockOpen : Icons.clockAlert
                title: vm.blockTitle
                body: vm.blockBody
            }

            PulseCard {
                objectName: "unlockCountdown"
                width: parent.width
                visible: vm.block === UnlockSheetViewModel.Countdown
                Row {
                    spacing: 14
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: Icons.clock
                        size: 22
                        color: sheet.theme.colors.textMuted
                    }
                    Column {
                        spacing: 2
                        KitText {
                            objectName: "unlockCountdownLabel"
                            text: vm.countdownLabel
                            textStyle: sheet.theme.text.labelMedium.withColor(sheet.theme.colors.textMuted)
                        }
                        KitText {
                            objectName: "unlockCountdownFigures"
                            text: vm.countdownText
                            textStyle: sheet.theme.text.displaySmall
                            Accessible.role: Accessible.StaticText
                            Accessible.name: vm.countdownSpoken
                            Accessible.description: "live"
                        }
                    }
                }
            }

            KitText {
                objectName: "unlockError"
                width: parent.width
                visible: !vm.pinFriction && vm.error.length > 0
                text: vm.error
                textFormat: Text.PlainText
                textStyle: sheet.theme.text.bodySmall.withColor(sheet.theme.colors.critical)
                wrapMode: Text.WordWrap
            }

            PulsePrimaryButton {
                objectName: "unlockPauseNow"
                width: parent.width
                label: vm.primaryLabel
                busy: vm.busy
                // Busy, it keeps the focus (and ignores presses).
                enabled: vm.primaryEnabled || vm.busy
                pressAction: vm.primaryEnabled || vm.busy ? (() => vm.confirm()) : null
            }
            PulseTextAction {
                objectName: "unlockStay"
                anchors.horizontalCenter: parent.horizontalCenter
                label: vm.secondaryLabel
                pressAction: vm.busy ? null : (() => vm.stay())
            }
            Item { width: 1; height: 8 }
        }
    }
}
