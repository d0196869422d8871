import QtQuick
import Murvello

// The other device: the name of who will use it, then the invitation code
// with the steps to follow there and whether that device has joined.
Column {
    id: step
    // Its name as the step shown.
    readonly property string title: L10n.s.onboardingConnectTitle
    property var viewModel
    property var theme: Design.theme
    property alias nameInput: nameField
    spacing: 12

    MonoKicker { text: L10n.s.onboardingConnectKicker }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingConnectTitle
              textStyle: step.theme.text.headlineSmall }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingConnectBody
              textStyle: step.theme.text.bodyLarge.withColor(step.theme.colors.textBody) }

    LabeledTextField {
        id: nameField
        objectName: "onboardingName"
        width: parent.width
        label: L10n.s.onboardingNameLabel
        hint: L10n.s.onboardingNameHint
        prefixIcon: Icons.userRound
        validator: function(text) { return step.viewModel.nameError(text) }
        onSubmitted: (text) => { if (nameField.validate()) step.viewModel.generate(text) }
    }
    PulseNote {
        objectName: "onboardingConnectError"
        announced: true
        visible: step.viewModel.connectError !== ""
        width: parent.width
        tone: "caution"
        icon: Icons.info
        text: step.viewModel.connectError
    }
    Column {
        visible: step.viewModel.hasInvite
        width: parent.width
        spacing: 12
        InviteCodeCard {
            objectName: "onboardingInviteCode"
            width: parent.width
            code: step.viewModel.inviteCode
            expiresAt: step.viewModel.inviteExpiresAt
            copyAction: function() { step.viewModel.copyCode() }
        }
        MonoKicker { text: step.viewModel.inviteHeading; semanticsLabel: step.viewModel.inviteHeadingSemantics }
        Repeater {
            model: [L10n.s.onboardingInstruction1, L10n.s.onboardingInstruction2, L10n.s.onboardingInstruction3]
            delegate: Row {
                width: step.width
                spacing: 12
                Rectangle {
                    width: 24; height: 24; radius: 12
                    color: step.theme.colors.brand
                    KitText { anchors.centerIn: parent; text: index + 1
                              textStyle: step.theme.text.labelMedium.withColor(step.theme.colors.onBrand) }
                }
                KitText { width: parent.width - 36; wrapMode: Text.WordWrap; text: modelData
                          anchors.verticalCenter: parent.verticalCenter }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            KitIcon { glyph: step.viewModel.joined ? Icons.circleCheck : Icons.clock; size: 18
                      color: step.viewModel.joined ? step.theme.colors.positive : step.theme.colors.textMuted }
            KitText {
                objectName: "onboardingWaiting"
                text: step.viewModel.waitingLine
                textFormat: Text.PlainText
                textStyle: step.theme.text.bodyMedium.withColor(
                    step.viewModel.joined ? step.theme.colors.positive : step.theme.colors.textMuted)
            }
        }
    }
}
