import QtQuick
import Murvello

// The e-mail confirmation of the sign-up screen: the six-digit code, the
// resend after its countdown, and the way back to sign-in.
AuthLayout {
    id: view
    objectName: "signUpConfirmation"
    property var port: null
    // The sign-up screen's view model: back and the way to sign-in.
    property var signUp: null
    property string email
    property int cooldown: -1
    property bool codeJustSent: false
    readonly property alias viewModel: cvm
    readonly property var m: metrics

    backAction: () => view.signUp.back()
    brandPanel: SignUpBrandPanel {}

    SignUpConfirmationViewModel {
        id: cvm
        port: view.port
        email: view.email
        cooldown: view.cooldown
        codeJustSent: view.codeJustSent
    }
    Component.onCompleted: cvm.start()

    function confirm() {
        if (!codeField.validate()) return
        cvm.confirm(codeField.text)
    }

    form: Column {
        spacing: 0
        KitText {
            objectName: "confirmTitle"
            width: parent.width
            text: L10n.s.authConfirmTitle
            wrapMode: Text.Wrap
            textStyle: Design.theme.text.headlineMedium.withSize(view.m.titleSize).withWeight(800)
                       .withLetterSpacing(view.m.titleTracking).withColor(Design.theme.colors.textPrimary)
            Accessible.role: Accessible.Heading
        }
        Item { width: 1; height: 28 }
        AuthBanner {
            objectName: "confirmSentNote"
            width: parent.width
            tone: "positive"
            icon: Icons.circleCheck
            text: cvm.sentNote
        }
        Item { width: 1; height: 16 }
        AuthField {
            id: codeField
            objectName: "confirmCode"
            width: parent.width
            metrics: view.m
            label: L10n.s.authCodeLabel
            hint: "000000"
            autofocus: true
            maxLength: 6
            inputMethodHints: Qt.ImhDigitsOnly
            inputFilter: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
            enabled: !cvm.confirming
            validator: (text) => AuthRules.codeError(text)
            onSubmitted: view.confirm()
        }
        Item { visible: cvm.errorMessage.length > 0; width: 1; height: 16 }
        AuthBanner {
            objectName: "confirmError"
            live: true
            visible: cvm.errorMessage.length > 0
            width: parent.width
            tone: "caution"
            icon: Icons.info
            text: cvm.errorMessage
        }
        Item { visible: cvm.resentNote.length > 0; width: 1; height: 16 }
        AuthBanner {
            objectName: "confirmResentNote"
            visible: cvm.resentNote.length > 0
            width: parent.width
            tone: "positive"
            icon: Icons.circleCheck
            text: cvm.resentNote
        }
        Item { width: 1; height: view.m.primaryGap }
        PulsePrimaryButton {
            objectName: "sign-up-confirm"
            width: parent.width
            label: L10n.s.authConfirmButton
            trailingIcon: Icons.arrowRight
            buttonHeight: view.m.buttonHeight
            busy: cvm.confirming
            pressAction: () => view.confirm()
        }
        Item { width: 1; height: 16 }
        KitText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: L10n.s.authSpamHint
            textStyle: Design.theme.text.bodySmall.withColor(Design.theme.colors.textMuted)
        }
        Item { width: 1; height: 6 }
        KitText {
            objectName: "resendCountdown"
            visible: cvm.secondsLeft >= 1
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: cvm.countdownText
            textStyle: Design.theme.text.bodySmall.withSize(view.m.subtitleSize).withColor(Design.theme.colors.textSubtle)
        }
        Item {
            visible: cvm.secondsLeft < 1
            width: parent.width
            height: resendLink.implicitHeight
            AuthInlineLink {
                id: resendLink
                objectName: "resendCode"
                anchors.horizontalCenter: parent.horizontalCenter
                label: L10n.s.authResendLink
                fontSize: view.m.subtitleSize
                pressAction: cvm.resending ? null : () => cvm.resend()
            }
        }
        Item { width: 1; height: view.m.primaryGap }
        AuthBanner {
            width: parent.width
            tone: "positive"
            icon: Icons.shieldCheck
            text: view.desktop ? L10n.s.authAccountNoteDesktop : L10n.s.authAccountNoteCompact
        }
        Item { width: 1; height: view.m.primaryGap }
        PulseGhostButton {
            objectName: "goToSignIn"
            width: parent.width
            label: L10n.s.authGoToSignIn
            buttonHeight: view.m.buttonHeight
            pressAction: () => view.signUp.swapToSignIn()
        }
    }
}
