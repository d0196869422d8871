import QtQuick
import Murvello

// Account creation with e-mail and password (or Google), the terms, and the
// e-mail confirmation by a six-digit code that replaces the form when the
// backend asks for it. Standalone it routes; embedded it calls the flow's
// back(), swap() and done(). Every decision is in its view models.
FocusScope {
    id: screen
    objectName: "signUpScreen"
    property var flowControls: null
    property var routePage: null
    property var router: AppContext.appRouter
    property var port: AppContext.authPort
    readonly property alias viewModel: vm
    readonly property var confirmation: confirmationLoader.item
    readonly property var m: frame.metrics
    readonly property bool desktop: frame.desktop
    readonly property bool confirming: vm.confirmationEmail.length > 0
    // Its name where it is shown as a step or page.
    readonly property string title: confirming ? L10n.s.authConfirmTitle : L10n.s.authSignUpTitle

    SignUpViewModel {
        id: vm
        port: screen.port
        router: screen.router
        flowControls: screen.flowControls
        initialEmail: screen.routePage && screen.routePage.extra ? String(screen.routePage.extra) : ""
    }

    function submit() {
        const emailOk = emailField.validate()
        const passwordOk = passwordField.validate()
        if (emailOk && passwordOk) {
            const normalized = AuthRules.normalizeEmail(emailField.text)
            if (normalized !== emailField.text) emailField.text = normalized
        }
        // The terms are checked on every attempt, whatever the fields said.
        vm.submit(emailField.text, passwordField.text)
    }

    // Embedded, back leaves the account step; standalone it is not taken.
    Keys.onEscapePressed: (event) => { if (vm.embedded) vm.back(); else event.accepted = false }
    Keys.onBackPressed: (event) => { if (vm.embedded) vm.back(); else event.accepted = false }

    AuthLayout {
        id: frame
        anchors.fill: parent
        visible: !screen.confirming
        backAction: () => vm.back()
        brandPanel: SignUpBrandPanel {}
        brandBand: AuthBrandBand {
            title: L10n.s.authSignUpBandTitle
            bandHeight: 236
        }
        footerText: L10n.s.authSignUpFooterNote
        footerControl: AuthFooterLine {
            linkName: "signInLinkCompact"
            text: L10n.s.authHaveAccount
            linkLabel: L10n.s.authSignInLink
            fontSize: frame.metrics.subtitleSize
            linkAction: () => vm.swapToSignIn()
        }
        form: Column {
            spacing: 0

            KitText {
                visible: screen.desktop
                width: parent.width
                text: L10n.s.authSignUpTitle
                wrapMode: Text.Wrap
                textStyle: Design.theme.text.headlineMedium.withSize(screen.m.titleSize).withWeight(800)
                           .withLetterSpacing(screen.m.titleTracking).withColor(Design.theme.colors.textPrimary)
                Accessible.role: Accessible.Heading
            }
            Item { visible: screen.desktop; width: 1; height: 6 }
            KitText {
                visible: screen.desktop
                width: parent.width
                text: L10n.s.authSignUpSubtitle
                wrapMode: Text.Wrap
                textStyle: Design.theme.text.bodyMedium.withSize(screen.m.subtitleSize)
                           .withColor(Design.theme.colors.textMuted)
            }
            Item { visible: screen.desktop; width: 1; height: 28 }

            AuthBanner {
                objectName: "signUpError"
                visible: vm.errorMessage.length > 0
                width: parent.width
                live: true
                tone: "caution"
                icon: Icons.info
                text: vm.errorMessage
            }
            Item { visible: vm.errorMessage.length > 0; width: 1; height: 16 }

            AuthField {
                id: emailField
                objectName: "signUpEmail"
                width: parent.width
                metrics: screen.m
                label: L10n.s.authEmailLabel
                hint: L10n.s.authEmailHint
                inputMethodHints: Qt.ImhEmailCharactersOnly
                validator: (text) => AuthRules.emailError(text)
                onSubmitted: passwordField.input.forceActiveFocus()
            }
            Item { width: 1; height: screen.m.fieldInset }
            AuthField {
                id: passwordField
                objectName: "signUpPassword"
                width: parent.width
                metrics: screen.m
                password: true
                label: L10n.s.authPasswordLabel
                hint: L10n.s.authNewPasswordHint
                validator: (text) => AuthRules.newPasswordError(text)
                onChanged: (text) => vm.passwordEdited(text)
                onSubmitted: screen.submit()
            }
            Item { visible: vm.strength.length > 0; width: 1; height: screen.m.meterGap }
            PasswordStrengthMeter {
                visible: vm.strength.length > 0
                width: parent.width
                strength: vm.strength
            }
            Item { width: 1; height: screen.m.blockGap }
            TermsAcceptance {
                width: parent.width
                accepted: vm.termsAccepted
                errorText: vm.termsError
                changeAction: (value) => { vm.termsAccepted = value }
                termsAction: () => vm.openTerms()
                privacyAction: () => vm.openPrivacy()
            }
            Item { width: 1; height: screen.m.primaryGap }
            PulsePrimaryButton {
                objectName: "sign-up-submit"
                width: parent.width
                label: L10n.s.authSignUpButton
                trailingIcon: Icons.arrowRight
                buttonHeight: screen.m.buttonHeight
                busy: vm.busy
                pressAction: () => screen.submit()
            }

            Item { visible: vm.googleAvailable; width: 1; height: screen.m.blockGap }
            OrDivider { visible: vm.googleAvailable; width: parent.width }
            Item { visible: vm.googleAvailable; width: 1; height: screen.m.blockGap }
            GoogleButton {
                objectName: "googleButton"
                visible: vm.googleAvailable
                width: parent.width
                metrics: screen.m
                label: L10n.s.authGoogle
                busy: vm.googleBusy
                pressAction: () => vm.continueWithGoogle()
            }

            Item { visible: screen.desktop; width: 1; height: 24 }
            AuthFooterLine {
                visible: screen.desktop
                width: parent.width
                linkName: "signInLink"
                text: L10n.s.authHaveAccount
                linkLabel: L10n.s.authSignInLink
                fontSize: screen.m.subtitleSize
                linkAction: () => vm.swapToSignIn()
            }
        }
    }

    function focusConfirmation() {
        if (!confirmationLoader || !confirmationLoader.item) return
        // Said before the code field takes the keyboard: the field reports
        // its cursor first and is then read as already there, so the page
        // would open in silence.
        confirmationSpoken.announce()
        confirmationLoader.forceActiveFocus()
    }
    KitAnnouncement {
        id: confirmationSpoken
        follows: false
        text: screen.confirming ? screen.title : ""
    }

    Loader {
        id: confirmationLoader
        anchors.fill: parent
        active: screen.confirming
        // The code field takes the keyboard as the form is replaced (the
        // button that sent it goes with the form).
        focus: active
        onLoaded: Qt.callLater(screen.focusConfirmation)
        sourceComponent: SignUpConfirmation {
            port: screen.port
            signUp: vm
            email: vm.confirmationEmail
            cooldown: vm.confirmationCooldown
            codeJustSent: vm.codeJustSent
        }
    }
}
