import QtQuick
import Murvello

// Trading Breath for a temporary unblock of one target: 5, 10 or 15 minutes.
// Finishes with the minutes granted, or 0 when cancelled or dismissed.
// Needs only the app context's `protection`.
KitBottomSheet {
    id: sheet
    signal finished(int minutes)
    readonly property alias viewModel: vm
    property bool answered: false

    function openFor(target, label) {
        vm.target = target
        vm.label = label
        answered = false
        open()
    }

    sheetModel: vm
    title: vm.title
    height: Math.min(maxHeight, body.implicitHeight + 56)
    onClosed: if (!answered) { answered = true; finished(0) }

    SpendSheetViewModel {
        id: vm
        port: AppContext.protection
        onMessage: (text) => snack.show(text)
        onFinished: (minutes) => {
            sheet.answered = true
            sheet.finished(minutes)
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
                objectName: "spendTitle"
                width: parent.width
                text: vm.title
                textStyle: sheet.theme.text.headlineSmall
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
            }
            KitText {
                objectName: "spendSentence"
                width: parent.width
                text: vm.sentence
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.textBody)
            }
            KitText {
                objectName: "spendScope"
                width: parent.width
                visible: vm.scopeNote.length > 0
                text: vm.scopeNote
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                textStyle: sheet.theme.text.bodySmall.withColor(sheet.theme.colors.textMuted)
            }
            PulseCard {
                objectName: "spendBalance"
                width: parent.width
                Column {
                    spacing: 2
                    KitText {
                        objectName: "spendBalanceMinutes"
                        text: vm.balanceText
                        textStyle: sheet.theme.text.headlineMedium.withColor(sheet.theme.colors.textPrimary)
                    }
                    KitText {
                        objectName: "spendBalanceLine"
                        text: vm.balanceLine
                        textStyle: sheet.theme.text.bodySmall.withColor(sheet.theme.colors.textMuted)
                    }
                }
            }
            Row {
                visible: vm.balance > 0
                width: parent.width
                spacing: 12
                Repeater {
                    model: vm.tiles
                    ChoiceTile {
                        id: tile
                        required property var model
                        objectName: "spendTile" + tile.model.minutes
                        width: (body.width - 24) / 3
                        selected: tile.model.selected
                        enabled: tile.model.enabled
                        opacity: tile.model.enabled ? 1 : 0.4
                        semanticsLabel: tile.model.spoken
                        tapAction: tile.model.enabled ? (() => vm.select(tile.model.minutes)) : null
                        Column {
                            width: parent ? parent.width : 0
                            KitText {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: tile.model.minutes
                                textStyle: sheet.theme.text.headlineSmall
                            }
                            KitText {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: L10n.s.shieldTileMin
                                textStyle: sheet.theme.text.labelSmall.withColor(sheet.theme.colors.textMuted)
                            }
                        }
                    }
                }
            }
            PulsePrimaryButton {
                objectName: "spendConfirm"
                visible: vm.balance > 0
                width: parent.width
                label: vm.confirmLabel
                busy: vm.busy
                enabled: vm.confirmEnabled
                pressAction: vm.confirmEnabled ? (() => vm.confirm()) : null
            }
            EmptyState {
                objectName: "spendEmpty"
                visible: vm.balance <= 0
                width: parent.width
                compact: true
                icon: Icons.wind
                title: vm.emptyTitle
                message: vm.emptyBody
            }
            PulseTextAction {
                objectName: "spendCancel"
                anchors.horizontalCenter: parent.horizontalCenter
                label: vm.cancelLabel
                pressAction: vm.busy ? null : (() => { vm.cancel() })
            }
            Item { width: 1; height: 8 }
        }
    }

    ProtectionSnack {
        id: snack
        objectName: "spendSnackBar"
        theme: sheet.theme
        parent: sheet.contentItem
    }
}
