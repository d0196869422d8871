import QtQuick
import Murvello

// Invites a new person by name: the code they type on their device, with its
// rules, its expiry and a copy action. Pushed over the window by the family
// screen; `closed()` when the user goes back.
AppScaffold {
    id: page
    objectName: "inviteScreen"
    property var port: null
    readonly property alias viewModel: vm
    readonly property alias snackText: snack.text
    signal closed()

    title: L10n.s.familyInviteDependent
    router: ({ canPop: true, pop: function() { page.closed() } })

    InviteViewModel {
        id: vm
        port: page.port
        onMessage: (text) => snack.show(text)
    }
    function generate() {
        if (vm.busy || !nameField.visible || !nameField.validate()) return
        vm.generate(nameField.text)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.bottomMargin: bar.height
        contentHeight: list.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: list
            x: 20
            y: 20
            width: Math.min(flick.width - 40, 720)
            spacing: 16

            KitText {
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.familyInviteIntro
                textStyle: page.theme.text.bodyMedium.withColor(page.theme.colors.textMuted)
            }
            LabeledTextField {
                id: nameField
                objectName: "inviteName"
                width: parent.width
                labelAbove: true
                label: L10n.s.familyInviteNameLabel
                hint: L10n.s.familyInviteNameHint
                validator: function(text) { return vm.validateName(text) }
                onSubmitted: page.generate()
            }
            StatusCard {
                objectName: "inviteError"
                visible: vm.errorText !== ""
                width: parent.width
                tone: "caution"
                icon: Icons.info
                title: L10n.s.familyErrorTitle
                body: vm.errorText
            }

            // The code issued last.
            PulseCard {
                objectName: "inviteCodeCard"
                visible: vm.hasInvite
                width: parent.width
                Column {
                    width: parent.width
                    spacing: 10
                    Row {
                        spacing: 8
                        KitIcon { glyph: String.fromCodePoint(0xE4A3); size: 18; color: page.theme.colors.brand }
                        KitText {
                            text: L10n.s.familyCodeHeading
                            textStyle: page.theme.text.titleSmall
                            Accessible.role: Accessible.Heading
                        }
                    }
                    Row {
                        width: parent.width
                        spacing: 8
                        Accessible.role: Accessible.StaticText
                        Accessible.name: vm.codeSemantics
                        TextEdit {
                            objectName: "inviteCode"
                            readOnly: true
                            selectByMouse: true
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: TextEdit.PlainText
                            text: vm.code
                            readonly property var codeStyle: page.theme.mono(page.theme.colors.textPrimary, 32, 700).withLetterSpacing(4)
                            font: codeStyle.font
                            color: codeStyle.color
                            selectionColor: page.theme.colors.brand
                            Accessible.ignored: true
                        }
                        KitIconButton {
                            objectName: "inviteCopy"
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: Icons.copy
                            tooltip: L10n.s.familyCopyCode
                            pressAction: function() { vm.copy() }
                        }
                    }
                    KitText {
                        width: parent.width
                        wrapMode: Text.WordWrap
                        text: L10n.s.familyCodeRules
                        textStyle: page.theme.text.bodySmall.withColor(page.theme.colors.textMuted)
                    }
                    Row {
                        visible: vm.validUntil !== ""
                        spacing: 8
                        KitIcon { glyph: Icons.clock; size: 16; color: page.theme.colors.textMuted }
                        KitText {
                            objectName: "inviteValidUntil"
                            text: vm.validUntil
                            textStyle: page.theme.text.bodySmall.withColor(page.theme.colors.textMuted)
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: bar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 54 + 32
        color: page.theme.colors.background
        PulsePrimaryButton {
            objectName: "inviteGenerate"
            x: 20
            y: 16
            width: Math.min(parent.width - 40, 720)
            label: vm.buttonLabel
            busy: vm.busy
            pressAction: function() { page.generate() }
        }
    }

    SettingsSnackBar { id: snack; objectName: "inviteSnackBar" }
}
