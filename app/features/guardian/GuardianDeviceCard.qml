import QtQuick
import Murvello

// The card of one child device: its time request with the answer buttons and
// the status, or the offer to release time with the recent releases.
PulseCard {
    id: root
    property var card: ({})
    property var viewModel: null
    readonly property bool isRequest: card.kind === GuardianAlertsViewModel.CardRequest
    // A request whose answer buttons can be pressed now.
    readonly property bool answerable: isRequest && !!card.pending && !card.answering
    // The answer was given with the focus on its button: the buttons go, and
    // the pane places the focus elsewhere.
    signal answeredFromKeyboard()

    function focusAnswer() { release.forceActiveFocus(Qt.TabFocusReason) }
    function answerWith(approve, button) {
        const held = button.activeFocus
        if (held) root.answeredFromKeyboard()
        root.viewModel.answer(root.card.deviceId, root.card.requestId, approve)
        root.saysOutcome = true
    }
    // The answer's outcome is said once it is known, where the focus now is.
    property bool saysOutcome: false
    readonly property string outcome: saysOutcome && isRequest && !card.answering && (!!card.note || !card.pending)
                                      ? (card.note || card.status || "") : ""
    onOutcomeChanged: if (outcome.length > 0) {
        saysOutcome = false
        outcomeSpoken.text = outcome
        outcomeSpoken.say()
    }

    Column {
        width: parent.width
        spacing: 10

        Row {
            spacing: 12
            width: parent.width
            GradientBadge { size: 36; icon: root.isRequest ? Icons.timer : Icons.clock }
            Column {
                width: parent.width - 48
                KitText {
                    objectName: "guardianCardTitle"
                    KitAnnouncement { id: outcomeSpoken; follows: false }
                    width: parent.width
                    text: root.card.title || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    textStyle: root.theme.text.titleSmall
                }
                KitText {
                    width: parent.width
                    text: root.isRequest ? (root.card.subtitle || "") : (root.card.body || "")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    textStyle: root.theme.text.bodySmall
                }
            }
        }

        // A pending request: release or decline.
        Row {
            visible: root.isRequest && !!root.card.pending
            width: parent.width
            spacing: 8
            PulsePrimaryButton {
                id: release
                objectName: "guardianRelease"
                width: (parent.width - 8) / 2
                label: root.card.releaseLabel || ""
                busy: !!root.card.releasing
                enabled: !root.card.answering
                pressAction: function() { root.answerWith(true, release) }
            }
            PulseGhostButton {
                id: decline
                objectName: "guardianDecline"
                width: (parent.width - 8) / 2
                label: L10n.s.guardianDecline
                enabled: !root.card.answering
                pressAction: function() { root.answerWith(false, decline) }
            }
        }
        KitText {
            objectName: "guardianRequestStatus"
            visible: root.isRequest && (root.card.status || "") !== ""
            width: parent.width
            text: root.card.status || ""
            wrapMode: Text.WordWrap
            textStyle: root.theme.text.bodySmall.withColor(
                root.card.statusTone === "positive" ? root.theme.colors.positiveText
                : root.card.statusTone === "caution" ? root.theme.colors.cautionText : root.theme.colors.textMuted)
        }
        PulseGhostButton {
            objectName: "guardianReleaseAnyway"
            visible: root.isRequest && !!root.card.expired
            width: parent.width
            label: L10n.s.guardianReleaseAnyway
            pressAction: function() { root.viewModel.openGrantSheet(root.card.deviceId, root.card.target, root.card.minutes) }
        }
        PulseNote {
            objectName: "guardianAnswerNote"
            visible: root.isRequest && (root.card.note || "") !== ""
            width: parent.width
            tone: root.card.noteTone || "neutral"
            icon: Icons.info
            text: root.card.note || ""
        }

        // No request to show: release time.
        Row {
            visible: !root.isRequest
            width: parent.width
            spacing: 8
            PulsePrimaryButton {
                objectName: "guardianRelease15"
                width: (parent.width - 8) / 2
                label: L10n.s.guardianRelease15
                pressAction: function() { root.viewModel.openGrantSheet(root.card.deviceId, undefined, 0) }
            }
            PulseGhostButton {
                objectName: "guardianNotNow"
                width: (parent.width - 8) / 2
                label: L10n.s.guardianNotNow
                pressAction: function() { root.viewModel.dismiss(root.card.deviceId) }
            }
        }
        Repeater {
            model: root.isRequest ? [] : (root.card.grants || [])
            delegate: Column {
                width: parent.width
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.title + ". " + modelData.status
                KitText {
                    text: modelData.title
                    textFormat: Text.PlainText
                    textStyle: root.theme.text.bodySmall.withWeight(Font.Bold)
                }
                KitText {
                    objectName: "guardianGrantStatus"
                    text: modelData.status
                    textStyle: root.theme.text.bodySmall.withColor(
                        modelData.tone === "positive" ? root.theme.colors.positiveText
                        : modelData.tone === "caution" ? root.theme.colors.cautionText : root.theme.colors.textMuted)
                }
            }
        }
        PulseNote {
            visible: !root.isRequest && !!root.card.grantsFailed
            width: parent.width
            tone: "caution"
            icon: Icons.info
            text: L10n.s.guardianGrantReadFailure
            tapAction: function() { root.viewModel.retryGrants(root.card.deviceId) }
        }
        PulseNote {
            visible: !root.isRequest && !!root.card.failed
            width: parent.width
            tone: "caution"
            icon: Icons.info
            text: L10n.s.guardianRequestsFailed
            tapAction: function() { root.viewModel.retryRequests(root.card.deviceId) }
        }
    }
}
