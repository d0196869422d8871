import QtQuick
import Murvello

// Deletes the signed-in account for good: what goes and what stays, the proof
// (the password, or the e-mail for an account without one), the exit guard, a
// last confirmation, then the deletion. Closes itself when the account is gone.
AppScaffold {
    id: page
    objectName: "deleteAccountPage"
    property var port: null
    readonly property alias viewModel: vm
    readonly property alias guardDialog: guardDialog
    readonly property alias confirmDialog: confirmDialog
    signal closed()

    title: L10n.s.settingsDeleteTitle
    // The back button closes the page (it is not on the router's stacks).
    router: ({ canPop: true, pop: function() { page.closed() } })

    DeleteAccountViewModel {
        id: vm
        port: page.port
        onGuardRefused: (title, body) => { guardDialog.title = title; guardDialog.message = body; guardDialog.ask() }
        onAskConfirm: confirmDialog.ask()
        onDone: page.closed()
    }
    function run() {
        if (vm.busy || !proof.validate()) return
        vm.start()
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

            StatusCard {
                width: parent.width
                tone: "critical"
                icon: String.fromCodePoint(0xE18E)
                title: L10n.s.settingsDeleteTitle
                body: L10n.s.settingsDeleteWarning
            }
            StatusCard {
                objectName: "deleteSupervisedCard"
                visible: vm.supervised
                width: parent.width
                tone: "caution"
                icon: String.fromCodePoint(0xE647)
                title: L10n.s.settingsDeleteSupervisedTitle
                body: vm.supervisedBody
            }
            StatusCard {
                objectName: "deleteErrorCard"
                visible: vm.errorMessage !== ""
                announced: true
                width: parent.width
                tone: "critical"
                icon: String.fromCodePoint(0xE0F9)
                title: L10n.s.settingsDeleteTitle
                body: vm.errorMessage
            }
            KitText {
                text: L10n.s.settingsDeleteGoes
                textStyle: page.theme.text.titleSmall
                Accessible.role: Accessible.Heading
            }
            Repeater {
                model: [L10n.s.settingsDeleteGoesAccount, L10n.s.settingsDeleteGoesFamily,
                        L10n.s.settingsDeleteGoesChildren, L10n.s.settingsDeleteGoesDevice]
                delegate: DeleteAccountItem { width: list.width; text: modelData }
            }
            KitText {
                text: L10n.s.settingsDeleteStays
                textStyle: page.theme.text.titleSmall
                Accessible.role: Accessible.Heading
            }
            DeleteAccountItem { width: list.width; text: L10n.s.settingsDeleteStaysBlocking }
            LabeledTextField {
                id: proof
                objectName: "deleteProofField"
                width: parent.width
                label: vm.fieldLabel
                hint: vm.fieldHint
                helpText: vm.fieldHelp
                obscureText: vm.hasPassword
                inputMethodHints: (vm.hasPassword ? Qt.ImhNone : Qt.ImhEmailCharactersOnly) | Qt.ImhNoPredictiveText
                validator: function(text) { return vm.validateProof(text) }
                onSubmitted: page.run()
            }
        }
    }

    Rectangle {
        id: bar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 54 + 32
        color: page.theme.colors.background
        KitFilledButton {
            objectName: "deleteAccountButton"
            x: 20
            y: 16
            width: Math.min(parent.width - 40, 720)
            height: 54
            // Busy, it keeps the focus: a refusal leaves the user where they pressed.
            busy: vm.busy
            label: L10n.s.settingsDeleteButton
            fillColor: page.theme.colors.critical
            labelColor: page.theme.colors.onCritical
            pressAction: function() { page.run() }
        }
    }

    ConfirmDialog {
        id: guardDialog
        objectName: "deleteGuardDialog"
        destructive: false
        icon: String.fromCodePoint(0xE158)
        confirmLabel: L10n.s.settingsGuardConfirm
    }
    ConfirmDialog {
        id: confirmDialog
        objectName: "deleteConfirmDialog"
        title: L10n.s.settingsDeleteDialogTitle
        icon: String.fromCodePoint(0xE18E)
        message: L10n.s.settingsDeleteDialogBody
        confirmLabel: L10n.s.settingsDeleteDialogConfirm
        onAnswered: (confirmed) => { if (confirmed) vm.confirm(proof.text) }
    }
}
