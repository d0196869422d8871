import QtQuick
import QtQuick.Templates as T
import Murvello

// A new device for a child: a code for a new child by name, or a fresh code
// for a child already in the family, with the copy action. Its state lives
// as long as the sheet: the opener creates one per opening.
KitBottomSheet {
    id: sheet
    objectName: "pairDeviceSheet"
    property var port: null
    readonly property alias viewModel: vm
    readonly property alias snackText: snack.text

    title: L10n.s.familySheetTitle
    height: Math.min(maxHeight, content.implicitHeight + 56)
    onOpened: if (nameField.visible) nameField.input.forceActiveFocus()

    InviteViewModel {
        id: vm
        port: sheet.port
        sheet: true
        onMessage: (text) => snack.show(text)
    }
    // A code for a child already in the family replaces the buttons that
    // asked for it: the keyboard goes on to the code, not off the sheet.
    Connections {
        target: vm
        function onChanged() { if (vm.hasInvite) Qt.callLater(sheet.keepFocusOnSheet) }
    }
    function keepFocusOnSheet() {
        if (!sheet.opened) return
        const at = codeCard.Window.activeFocusItem
        if (!at || !at.visible || !at.enabled || !at.activeFocusOnTab) codeCard.focusCode()
    }
    function generate() {
        if (vm.busy || !nameField.visible || !nameField.validate()) return
        vm.generate(nameField.text)
    }

    contentItem: Item {
        Flickable {
            id: flick
            anchors.fill: parent
            contentHeight: content.implicitHeight + 56
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            KitFocusScroller { flickable: flick }
            Column {
                id: content
                x: 20
                y: 28
                width: parent.width - 40
                spacing: 14
                KitText {
                    text: sheet.title
                    textStyle: sheet.theme.text.headlineSmall
                    Accessible.role: Accessible.Heading
                }
                KitText {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: L10n.s.familySheetIntro
                    textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.textMuted)
                }
                InviteCodeCard {
                    id: codeCard
                    objectName: "pairCodeCard"
                    visible: vm.hasInvite
                    width: parent.width
                    code: vm.code
                    expiresAt: vm.expiresAt === undefined ? null : vm.expiresAt
                    copyAction: function() { vm.copy() }
                }
                LabeledTextField {
                    id: nameField
                    objectName: "pairName"
                    visible: vm.showNameField
                    width: parent.width
                    labelAbove: true
                    label: L10n.s.familySheetNameLabel
                    hint: L10n.s.familySheetNameHint
                    validator: function(text) { return vm.validateName(text) }
                    onSubmitted: sheet.generate()
                }
                KitText {
                    objectName: "pairExisting"
                    visible: vm.existingText !== ""
                    width: parent.width
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    text: vm.existingText
                    textStyle: sheet.theme.text.bodyMedium
                }
                StatusCard {
                    objectName: "pairError"
                    visible: vm.errorText !== ""
                    width: parent.width
                    tone: "caution"
                    icon: Icons.info
                    title: L10n.s.familyErrorTitle
                    body: vm.errorText
                }
                PulsePrimaryButton {
                    objectName: "pairPrimary"
                    width: parent.width
                    label: vm.buttonLabel
                    busy: vm.busy
                    pressAction: function() { if (vm.hasInvite) sheet.close(); else sheet.generate() }
                }
                Column {
                    objectName: "pairAgain"
                    visible: vm.pairAgain.count > 0
                    width: parent.width
                    spacing: 8
                    SectionLabel { text: L10n.s.familyPairAgainLabel }
                    Repeater {
                        model: vm.pairAgain
                        delegate: PulseGhostButton {
                            required property var model
                            objectName: "pairAgain_" + model.memberId
                            width: parent.width
                            label: model.label
                            enabled: !vm.busy
                            pressAction: function() { vm.generateFor(model.memberId, model.name) }
                        }
                    }
                }
            }
        }
        SettingsSnackBar { id: snack; objectName: "pairSnackBar" }
    }
}
