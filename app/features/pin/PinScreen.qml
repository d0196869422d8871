import QtQuick
import Murvello

// Sets or changes the PIN. Pushed as a page: settings open it with
// `requireCurrent` (change) or without (first PIN); `hashOnly` answers the
// verifier for another device's set instead of keeping it here. `closed`
// carries the verifier (hash-only) or "", and the page is popped by its opener.
AppScaffold {
    id: screen
    objectName: "pinScreen"
    property var port: AppContext.pinPort
    property var routePage: null
    property bool requireCurrent: routePage && routePage.requireCurrent === true
    property bool hashOnly: routePage && routePage.hashOnly === true
    readonly property alias viewModel: vm
    signal closed(string hash)
    // A plain snack bar's text, for whoever shows the page.
    signal message(string text)

    router: AppContext.appRouter
    title: vm.title

    PinScreenViewModel {
        id: vm
        objectName: "pinViewModel"
        requireCurrent: screen.requireCurrent
        hashOnly: screen.hashOnly
        port: screen.port
        onMessage: (text) => screen.message(text)
        onClosed: (hash) => {
            screen.closed(hash)
            if (screen.router && screen.router.canPop) screen.router.pop()
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: body.implicitHeight + 48
        clip: true
        Column {
            id: body
            width: Math.min(flick.width - 40, 560)
            x: (flick.width - width) / 2
            y: 16
            spacing: 16
            KitText { width: parent.width; wrapMode: Text.WordWrap; text: vm.intro }
            LoadFailure {
                objectName: "pinAccountFailed"
                visible: vm.accountFailed
                width: parent.width
                storageFault: true
                retryAction: function() { vm.retryAccount() }
            }
            StatusCard {
                objectName: "pinLockCard"
                visible: vm.locked
                width: parent.width
                tone: "caution"
                icon: Icons.lock
                title: L10n.s.pinLockTitle
                body: vm.lockBody
                footnote: vm.countdown
            }
            StatusCard {
                objectName: "pinRecoveryCard"
                visible: vm.recoveryMessage !== ""
                width: parent.width
                tone: "brand"
                icon: Icons.bell
                title: L10n.s.pinRecoverTitle
                body: vm.recoveryMessage
            }
            // The PIN already kept, alone: nothing new is chosen here.
            LabeledTextField {
                id: confirmField
                property bool shown: false
                objectName: "confirmPin"
                visible: vm.confirmOnly
                width: parent.width
                label: L10n.s.kitPinCurrent
                errorText: vm.currentPinError
                obscureText: !shown
                maxLength: 8
                inputMethodHints: Qt.ImhDigitsOnly
                inputFilter: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                validator: function(text) { return KitValidators.required(text) }
                suffix: KitIconButton {
                    glyph: confirmField.shown ? Icons.eyeOff : Icons.eye
                    tooltip: confirmField.shown ? L10n.s.kitPinHide : L10n.s.kitPinShow
                    glyphSize: 20
                    pressAction: function() { confirmField.shown = !confirmField.shown }
                }
                onSubmitted: save.pressAction()
            }
            PinForm {
                id: form
                objectName: "pinForm"
                visible: !vm.confirmOnly
                width: parent.width
                askCurrentPin: vm.requireCurrent
                currentPinError: vm.currentPinError
                showStorageNote: true
                onSubmitted: save.pressAction()
            }
            PulseNote {
                objectName: "pinSaveNote"
                visible: vm.saveNote !== ""
                width: parent.width
                tone: "caution"
                icon: Icons.info
                text: vm.saveNote
            }
            PulseTextAction {
                objectName: "pinForgot"
                visible: vm.requireCurrent
                label: L10n.s.pinForgot
                enabled: !vm.busy
                pressAction: function() { vm.recover() }
            }
            PulseNote {
                visible: vm.requireCurrent && !vm.confirmOnly
                width: parent.width
                icon: Icons.info
                text: L10n.s.pinNote
            }
        }
    }

    bottomArea: Item {
        width: screen.width
        height: 86
        PulsePrimaryButton {
            id: save
            objectName: "pinSave"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 20 }
            label: vm.buttonLabel
            leadingIcon: Icons.lock
            busy: vm.busy
            // Busy, it keeps the focus (and ignores presses).
            enabled: vm.saveEnabled || vm.busy
            pressAction: function() {
                if (!vm.saveEnabled) return
                if (vm.confirmOnly) {
                    if (confirmField.validate()) vm.save("", confirmField.text)
                } else if (form.validate()) {
                    vm.save(form.newPin(), vm.requireCurrent ? form.currentPin() : "")
                }
            }
        }
    }
}
