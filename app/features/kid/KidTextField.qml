import QtQuick
import QtQuick.Templates as T
import Murvello

// A text field of the kid screens: the kid type scale in a soft rounded box
// whose border takes the primary colour while the field has focus.
T.TextField {
    id: field
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    // What a screen reader calls the field: Qt clears Accessible.name while the
    // text is hidden, and the app's accessible interface falls back on this.
    property string accessibleLabel

    implicitWidth: 240
    implicitHeight: 54
    leftPadding: 16
    rightPadding: 16
    verticalAlignment: TextInput.AlignVCenter
    font: kidTheme.text.titleMedium.font
    color: k.ink
    placeholderTextColor: k.inkMuted
    selectionColor: k.primaryLine
    selectedTextColor: k.ink
    Accessible.role: Accessible.EditableText

    // The template draws no placeholder of its own.
    KidText {
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height
        visible: field.text.length === 0 && field.preeditText.length === 0
        text: field.placeholderText
        horizontalAlignment: field.horizontalAlignment
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        textStyle: field.kidTheme.text.titleMedium.withColor(field.placeholderTextColor)
        Accessible.ignored: true
    }

    background: Rectangle {
        radius: 16
        color: field.k.surfaceAlt
        border.width: 2
        border.color: field.activeFocus ? field.k.primary : field.k.border
    }
}
