import QtQuick
import QtQuick.Templates as T
import Murvello

// The focus session card: the clock, a caption, the reward of a finished
// session, the length choices and the start button, or the abandon button
// while a session runs. Texts and states come from FocusCardViewModel.
PulseWashCard {
    id: card
    // The app-wide focus session (a FocusSessionController).
    property var session: null
    readonly property alias viewModel: vm
    borderColor: theme.withAlpha(theme.colors.brand, 0.3)

    FocusCardViewModel {
        id: vm
        session: card.session
    }
    readonly property bool running: vm.running
    onRunningChanged: if (running && start.visualFocus) clock.forceActiveFocus(Qt.TabFocusReason)

    Column {
        width: parent.width
        spacing: 0

        // While a session runs the clock is a live label: it takes the focus
        // from the start button, and the reader follows its changes.
        KitText {
            id: clock
            objectName: "focusClock"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.clockText
            textStyle: card.theme.text.displayLarge.withSize(64)
            activeFocusOnTab: vm.running
            Accessible.role: vm.running ? Accessible.Clock : Accessible.StaticText
            Accessible.name: text
            KitFocusRing { theme: card.theme; radius: 12 }
        }
        Item { width: 1; height: 4 }
        KitText {
            objectName: "focusCaption"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: vm.caption
            textStyle: card.theme.text.bodyMedium.withColor(card.theme.colors.textMuted)
        }

        Item { visible: vm.finished; width: 1; height: 14 }
        Item {
            visible: vm.finished
            width: parent.width
            height: reward.implicitHeight
            StatePill {
                id: reward
                objectName: "focusReward"
                anchors.horizontalCenter: parent.horizontalCenter
                tone: "positive"
                dot: true
                label: vm.rewardText
            }
        }

        Item { visible: !vm.running; width: 1; height: 18 }
        Row {
            id: choices
            objectName: "focusChoices"
            visible: !vm.running
            width: parent.width
            spacing: 8
            Repeater {
                model: vm.choices
                // A new selection changes two rows only: the pills keep the keyboard's focus.
                delegate: ChoicePill {
                    required property var model
                    objectName: "focusChoice" + model.minutes
                    group: choices
                    width: (choices.width - 3 * choices.spacing) / 4
                    label: model.label
                    semanticsLabel: model.semantics
                    selected: model.selected
                    tapAction: () => vm.select(model.minutes)
                }
            }
        }

        Item { width: 1; height: 14 }
        PulsePrimaryButton {
            id: start
            objectName: "focusStart"
            visible: !vm.running
            label: vm.startLabel
            pressAction: () => vm.start()
        }
        PulseGhostButton {
            objectName: "focusAbandon"
            visible: vm.running
            label: L10n.s.gamificationFocusAbandon
            pressAction: () => confirm.ask()
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "focusAbandonConfirm"
        parent: T.Overlay.overlay
        title: L10n.s.gamificationFocusAbandonTitle
        message: L10n.s.gamificationFocusAbandonBody
        confirmLabel: L10n.s.gamificationFocusAbandonConfirm
        icon: Icons.timer
        destructive: true
        // The dialog goes with the card: an answer arriving here has it on screen.
        onAnswered: (confirmed) => { if (confirmed) vm.abandon() }
    }
}
