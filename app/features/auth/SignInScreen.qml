import QtQuick
import Murvello

// Sign-in with e-mail and password (or Google), the reset e-mail, and the
// way to sign-up. Standalone it routes; embedded in onboarding it calls the
// flow's back(), swap() and done(). Every decision is SignInViewModel's.
FocusScope {
    id: screen
    // Its name where it is shown as a step or page.
    readonly property string title: L10n.s.authSignInTitle
    // Opened as a page of its own (after a sign-out), it says so as it opens;
    // as a step of the onboarding, the onboarding says the step.
    readonly property string spokenOnOpen: flowControls ? "" : title
    objectName: "signInScreen"
    property var flowControls: null
    property var routePage: null
    property var router: AppContext.appRouter
    property var port: AppContext.authPort
    readonly property alias viewModel: vm
    readonly property alias layout: frame
    readonly property var m: frame.metrics
    readonly property bool desktop: frame.desktop

    SignInViewModel {
        id: vm
        port: screen.port
        router: screen.router
        flowControls: screen.flowControls
    }

    function submit() {
        const emailOk = emailField.validate()
        const passwordOk = passwordField.validate()
        if (!emailOk || !passwordOk || vm.busy) return
        const normalized = AuthRules.normalizeEmail(emailField.text)
        if (normalized !== emailField.text) emailField.text = normalized
        vm.submit(normalized, passwordField.text)
    }
    function forgotPassword() {
        if (!emailField.validate()) return
        vm.forgotPassword(emailField.text)
    }

    Keys.onEscapePressed: (event) => { event.accepted = vm.escape() }
    Keys.onBackPressed: vm.back()

    AuthLayout {
        id: frame
        anchors.fill: parent
        backAction: () => vm.back()
        brandPanel: AuthBrandPanel {
            title: L10n.s.authSignInBandTitle
            body: L10n.s.authSignInPanelBody
            labelWidth: 118
            footer: L10n.s.authSignInPanelFooter
            rows: [{label: L10n.s.authSignInRow1Label, text: L10n.s.authSignInRow1Text},
                   {label: L10n.s.authSignInRow2Label, text: L10n.s.authSignInRow2Text},
                   {label: L10n.s.authSignInRow3Label, text: L10n.s.authSignInRow3Text}]
        }
        brandBand: AuthBrandBand {
            title: L10n.s.authSignInBandTitle
            bandHeight: 296
        }
        compactLeading: vm.embedded ? null : wordmark
        footerControl: AuthFooterLine {
            linkName: "signUpLinkCompact"
            text: L10n.s.authNewHere
            linkLabel: L10n.s.authCreateAccountLink
            fontSize: frame.metrics.subtitleSize
            linkAction: () => vm.goToSignUp()
        }
        form: Column {
            id: form
            spacing: 0

            KitText {
                visible: screen.desktop
                width: parent.width
                text: L10n.s.authSignInTitle
                wrapMode: Text.Wrap
                textStyle: Design.theme.text.headlineMedium.withSize(screen.m.titleSize).withWeight(800)
                           .withLetterSpacing(screen.m.titleTracking).withColor(Design.theme.colors.textPrimary)
                Accessible.role: Accessible.Heading
            }
            Item { visible: screen.desktop; width: 1; height: 6 }
            KitText {
                visible: screen.desktop
                width: parent.width
                text: L10n.s.authSignInSubtitle
                wrapMode: Text.Wrap
                textStyle: Design.theme.text.bodyMedium.withSize(screen.m.subtitleSize)
                           .withColor(Design.theme.colors.textMuted)
            }
            Item { visible: screen.desktop; width: 1; height: 28 }

            AuthBanner {
                objectName: "signInError"
                visible: vm.errorMessage.length > 0
                width: parent.width
                live: true
                tone: "caution"
                icon: Icons.info
                text: vm.errorMessage
            }
            Item { visible: vm.unconfirmedEmail.length > 0 && vm.errorMessage.length > 0; width: 1; height: 8 }
            AuthInlineLink {
                objectName: "confirmWithCode"
                visible: vm.unconfirmedEmail.length > 0 && vm.errorMessage.length > 0
                label: L10n.s.authConfirmWithCode
                fontSize: screen.m.subtitleSize
                pressAction: () => vm.confirmWithCode()
            }
            Item { visible: vm.errorMessage.length > 0; width: 1; height: 16 }

            AuthBanner {
                objectName: "resetSent"
                visible: vm.resetSentTo.length > 0
                width: parent.width
                live: true
                tone: "positive"
                icon: Icons.circleCheck
                text: vm.resetNote
            }
            Item { visible: vm.resetSentTo.length > 0; width: 1; height: 16 }

            AuthField {
                id: emailField
                objectName: "signInEmail"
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
                objectName: "signInPassword"
                width: parent.width
                metrics: screen.m
                password: true
                label: L10n.s.authPasswordLabel
                validator: (text) => AuthRules.signInPasswordError(text)
                onSubmitted: screen.submit()
            }
            Item {
                width: parent.width
                height: screen.desktop ? 48 : 53.5
                AuthInlineLink {
                    objectName: "forgotPassword"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    label: L10n.s.authForgotPassword
                    fontSize: screen.desktop ? 12 : 13
                    fontWeight: 700
                    pressAction: vm.busy ? null : () => screen.forgotPassword()
                }
            }
            PulsePrimaryButton {
                objectName: "sign-in-submit"
                width: parent.width
                label: L10n.s.authSignInButton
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

            Item { visible: screen.desktop; width: 1; height: 28 }
            AuthFooterLine {
                visible: screen.desktop
                width: parent.width
                linkName: "signUpLink"
                text: L10n.s.authNewHere
                linkLabel: L10n.s.authCreateAccountLink
                fontSize: screen.m.subtitleSize
                linkAction: () => vm.goToSignUp()
            }
            Item { visible: screen.desktop; width: 1; height: 20 }
            AuthBanner {
                visible: screen.desktop
                width: parent.width
                tone: "positive"
                icon: Icons.shieldCheck
                text: L10n.s.authAccountNoteDesktop
            }
        }
    }

    Item {
        visible: false
        // Aligned with the title below it, where the back control would sit.
        Item {
            id: wordmark
            objectName: "authWordmark"
            width: mark.width + 12
            height: 48
            BrandWordmark {
                id: mark
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                theme: Design.darkTheme
                fontSize: 18
            }
        }
    }
}
