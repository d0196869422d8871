import QtQuick
import Murvello

// This device's protection with the one switch that pauses it (through the
// unlock sheet) or turns it back on. Needs only the app context's
// `protection`. A caller may pass `modes`, an item listing the modes in force.
Column {
    id: card
    objectName: "protectionCard"
    property var theme: Design.theme
    property Item modes: null
    // Where its snack bar and sheet show; the card's own window by default.
    property Item messageArea: null
    readonly property alias viewModel: vm
    spacing: 8

    ProtectionCardViewModel {
        id: vm
        port: AppContext.protection
        onMessage: (text) => snack.show(text)
        onOpenUnlockSheet: unlockSheet.openFor("pause")
    }

    UnlockSheet {
        id: unlockSheet
        objectName: "protectionUnlockSheet"
        onFinished: (paused) => vm.unlockSheetClosed(paused)
    }

    Item {
        id: surface
        width: parent.width
        height: row.implicitHeight + 32

        // On: the gradient wash with a coloured outline (another tone when
        // partial); off: a plain card on a muted surface.
        PulseWashCard {
            anchors.fill: parent
            visible: vm.on
            theme: card.theme
            borderColor: vm.status === ProtectionCardViewModel.Degraded ? card.theme.colors.caution : card.theme.colors.brand
        }
        PulseCard {
            anchors.fill: parent
            visible: !vm.on
            theme: card.theme
            color: card.theme.colors.surfaceSunken
        }

        Row {
            id: row
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 14
            Item {
                width: 44
                height: 44
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    anchors.fill: parent
                    visible: !vm.on
                    radius: 12
                    color: card.theme.colors.surfaceAlt
                }
                GradientBadge {
                    visible: vm.on
                    objectName: "protectionBadge"
                    theme: card.theme
                    size: 44
                    shape: "rectangle"
                    icon: vm.status === ProtectionCardViewModel.Degraded ? Icons.shield : Icons.shieldCheck
                }
            }
            Column {
                width: parent.width - 44 - toggle.width - 28
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                KitText {
                    objectName: "protectionTitle"
                    width: parent.width
                    text: vm.title
                    textStyle: card.theme.text.titleMedium
                    wrapMode: Text.WordWrap
                }
                KitText {
                    objectName: "protectionDetail"
                    width: parent.width
                    text: vm.detail
                    textFormat: Text.PlainText
                    textStyle: card.theme.text.bodySmall.withColor(card.theme.colors.textMuted)
                    wrapMode: Text.WordWrap
                }
                Item {
                    id: modesSlot
                    width: parent.width
                    height: card.modes ? card.modes.height : 0
                    visible: card.modes !== null
                }
            }
            PulseSwitch {
                id: toggle
                objectName: "protectionSwitch"
                anchors.verticalCenter: parent.verticalCenter
                theme: card.theme
                value: vm.on
                semanticsLabel: L10n.s.protectionSwitchLabel
                changeAction: vm.switchEnabled ? ((next) => vm.toggle(next)) : null
            }
        }
    }
    onModesChanged: if (modes) modes.parent = modesSlot
    Component.onCompleted: if (modes) modes.parent = modesSlot

    PulseNote {
        objectName: "protectionCaution"
        width: parent.width
        visible: vm.cautionText !== ""
        tone: "caution"
        icon: Icons.clockAlert
        text: vm.cautionText
    }

    ProtectionSnack {
        id: snack
        objectName: "protectionSnackBar"
        theme: card.theme
        parent: card.messageArea ? card.messageArea : (card.Window.contentItem ? card.Window.contentItem : card)
    }
}
