import QtQuick
import Murvello

// The PIN form: optional current PIN, new PIN and its repetition, each with its own
// visibility toggle; optionally the note on how the PIN is kept.
Column {
    id: form
    property var theme: Design.theme
    property bool askCurrentPin: false
    property string currentPinError
    property bool showStorageNote: false
    // Enter in the repetition: the form's own submit, like its page's button.
    signal submitted()

    // The new PIN as typed.
    function newPin() { return newField.text }
    // The current PIN, or null when the form does not ask for it.
    function currentPin() { return askCurrentPin ? currentField.text : null }
    // Validates every field at once, so that every message shows.
    function validate() {
        const current = askCurrentPin ? currentField.validate() : true
        const fresh = newField.validate()
        const repeat = repeatField.validate()
        return current && fresh && repeat
    }

    spacing: 0

    component PinField: LabeledTextField {
        id: pinField
        property bool shown: false
        width: form.width
        theme: form.theme
        obscureText: !shown
        maxLength: 8
        inputMethodHints: Qt.ImhDigitsOnly
        inputFilter: RegularExpressionValidator { regularExpression: /[0-9]*/ }
        suffix: KitIconButton {
            theme: pinField.theme
            glyph: pinField.shown ? Icons.eyeOff : Icons.eye
            tooltip: pinField.shown ? L10n.s.kitPinHide : L10n.s.kitPinShow
            glyphSize: 20
            pressAction: function() { pinField.shown = !pinField.shown }
        }
    }

    PinField {
        id: currentField
        objectName: "currentPin"
        visible: form.askCurrentPin
        label: L10n.s.kitPinCurrent
        errorText: form.currentPinError
        validator: function(text) { return KitValidators.required(text) }
    }
    Item { visible: form.askCurrentPin; width: 1; height: 16 }
    PinField {
        id: newField
        objectName: "newPin"
        label: L10n.s.kitPinNew
        // The rule before the first try, not only after a failed one.
        helpText: L10n.s.kitPinRule
        validator: function(text) { return KitValidators.pin(text) }
    }
    Item { width: 1; height: 16 }
    PinField {
        id: repeatField
        objectName: "repeatPin"
        label: L10n.s.kitPinRepeat
        validator: function(text) { return KitValidators.pinConfirm(text, newField.text) }
        onSubmitted: form.submitted()
    }
    Item { visible: form.showStorageNote; width: 1; height: 16 }
    Row {
        visible: form.showStorageNote
        width: form.width
        spacing: 8
        KitIcon { glyph: Icons.lock; size: 16; color: form.theme.colors.textBody }
        KitText {
            width: form.width - 24
            text: L10n.s.kitPinStorageNote
            wrapMode: Text.Wrap
            textStyle: form.theme.text.bodySmall.withColor(form.theme.colors.textBody)
        }
    }
}
