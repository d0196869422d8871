import QtQuick
import Murvello

// A new password after a recovery link: one field with its strength, one
// save; back always leads to sign-in.
FocusScope {
    id: screen
    objectName: "resetPasswordScreen"
    property var routePage: null
    property var router: AppContext.appRouter
    property var port: AppContext.authPort
    readonly property alias viewModel: vm
    readonly property var m: frame.metrics

    ResetPasswordViewModel {
        id: vm
        port: screen.port
        router: screen.router
    }

    function save() {
        if (vm.busy || !passwordField.validate()) return
        vm.save(passwordField.text)
    }

    AuthLayout {
        id: frame
        anchors.fill: parent
        backAction: () => vm.back()
        form: Column {
            spacing: 0
            KitText {
                width: parent.width
                text: L10n.s.authResetTitle
                wrapMode: Text.Wrap
                textStyle: Design.theme.text.headlineMedium.withSize(screen.m.titleSize).withWeight(800)
                           .withLetterSpacing(screen.m.titleTracking).withColor(Design.theme.colors.textPrimary)
                Accessible.role: Accessible.Heading
            }
            Item { width: 1; height: screen.m.subtitleGap }
            KitText {
                width: parent.width
                text: L10n.s.authResetSubtitle
                wrapMode: Text.Wrap
                textStyle: Design.theme.text.bodyMedium.withSize(screen.m.subtitleSize)
                           .withColor(Design.theme.colors.textMuted)
            }
            Item { width: 1; height: screen.m.blockGap }
            AuthBanner {
                objectName: "resetError"
                visible: vm.errorMessage.length > 0
                width: parent.width
                live: true
                tone: "caution"
                icon: Icons.info
                text: vm.errorMessage
            }
            Item { visible: vm.errorMessage.length > 0; width: 1; height: 16 }
            AuthField {
                id: passwordField
                objectName: "resetPassword"
                width: parent.width
                metrics: screen.m
                password: true
                label: L10n.s.authNewPasswordLabel
                hint: L10n.s.authNewPasswordHint
                validator: (text) => AuthRules.newPasswordError(text)
                onChanged: (text) => vm.passwordEdited(text)
                onSubmitted: screen.save()
            }
            Item { visible: vm.strength.length > 0; width: 1; height: screen.m.fieldInset }
            PasswordStrengthMeter {
                visible: vm.strength.length > 0
                width: parent.width
                strength: vm.strength
            }
            Item { width: 1; height: screen.m.fieldInset }
            PulsePrimaryButton {
                objectName: "resetSave"
                width: parent.width
                label: L10n.s.authSavePassword
                buttonHeight: 54
                busy: vm.busy
                pressAction: () => screen.save()
            }
        }
    }
}
