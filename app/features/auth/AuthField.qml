import QtQuick
import Murvello

// A labelled account field: the label above the box in upper case, the error
// shown once the user leaves the field or submits, an optional trailing
// visibility toggle for passwords.
LabeledTextField {
    id: field
    property var metrics: AuthRules.metrics("mobile")
    // A password field: hidden until the toggle shows it.
    property bool password: false
    property bool revealed: false

    labelAbove: true
    obscureText: password && !revealed
    suffix: password ? toggle : null

    KitIconButton {
        id: toggle
        objectName: "passwordToggle"
        visible: field.password
        glyph: field.revealed ? Icons.eyeOff : Icons.eye
        glyphSize: 20
        tooltip: field.revealed ? L10n.s.authHidePassword : L10n.s.authShowPassword
        pressAction: () => { field.revealed = !field.revealed }
    }
}
