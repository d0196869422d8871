import QtQuick
import QtQuick.Templates as T
import Murvello

// A labelled text field that validates itself when it loses focus and on submit,
// and re-validates on each change only while it shows its own error. An error
// given by the caller (errorText) takes precedence.
Item {
    id: field
    property var theme: Design.theme
    readonly property var style: theme.components.input
    property string label
    property alias text: input.text
    property string hint
    property string helpText
    property var validator: null  // text -> message, or "" / null
    property int inputMethodHints: Qt.ImhNone
    property var inputFilter: null  // a QML validator that filters the input
    property bool obscureText: false
    property bool autofocus: false
    property bool labelAbove: false
    property int maxLength: 32767
    property string prefixIcon
    property Item suffix: null
    property string errorText
    // A field without a label is named by its hint, the words it shows.
    readonly property string spokenName: label.length > 0 ? label : hint
    readonly property string shownError: validation.shownError
    readonly property alias input: input

    signal changed(string text)
    signal submitted(string text)

    // A form sent speaks the field's error, unchanged or not: the user
    // pressed for an answer, and silence would read as success. Typing only
    // updates or clears it, unspoken; leaving the field speaks it only when
    // something was typed there (Tab past an empty field says nothing).
    function validate() {
        const valid = validation.validate(input.text)
        if (!valid) spokenError.say()
        return valid
    }
    // An error the caller gives (a refusal from the server) is spoken as it comes.
    onErrorTextChanged: if (errorText.length > 0) spokenError.say()
    // Forgets the message of the last validation (a form shown anew).
    function reset() { validation.reset() }

    implicitWidth: 320
    implicitHeight: column.implicitHeight
    enabled: true
    onSuffixChanged: if (suffix) suffix.parent = suffixSlot

    FieldValidation {
        id: validation
        validator: field.validator
        errorText: field.errorText
    }

    Column {
        id: column
        width: field.width
        spacing: 0

        KitText {
            visible: field.labelAbove
            text: field.label.toUpperCase()
            textStyle: field.theme.text.labelSmall.withSize(12).withWeight(700).withColor(field.theme.colors.textMuted)
                       .withLetterSpacing(0.72)
            Accessible.name: field.label
        }
        Item { visible: field.labelAbove; width: 1; height: 8 }

        Rectangle {
            id: box
            objectName: "fieldBox"
            width: parent.width
            height: Math.max(field.style.minHeight, inner.implicitHeight + 2 * field.style.paddingV)
            radius: field.style.radius
            color: field.style.fill
            border.width: input.activeFocus ? 2 : 1
            border.color: field.shownError.length > 0 ? field.style.errorBorder
                          : (input.activeFocus ? field.style.focusedBorder : field.style.border)
            Behavior on border.color { ColorAnimation { duration: Design.motion(150) } }

            KitIcon {
                id: prefix
                visible: field.prefixIcon.length > 0
                x: 15
                anchors.verticalCenter: parent.verticalCenter
                glyph: field.prefixIcon
                size: 18
                color: field.theme.colors.textSubtle
            }
            Column {
                id: inner
                x: field.prefixIcon.length > 0 ? 15 + 18 + 10 : field.style.paddingH
                width: box.width - x - (suffixSlot.width > 0 ? suffixSlot.width + 4 : field.style.paddingH)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                KitText {
                    visible: !field.labelAbove && field.label.length > 0
                    text: field.label
                    textStyle: field.shownError.length > 0 ? field.style.label.withColor(field.theme.colors.critical)
                                                           : field.style.label
                    Accessible.ignored: true
                }
                T.TextField {
                    id: input
                    objectName: "fieldInput"
                    width: parent.width
                    implicitHeight: contentHeight
                    font: field.style.hint.font
                    color: field.theme.colors.textPrimary
                    selectionColor: field.theme.withAlpha(field.theme.colors.brand, 0.3)
                    selectedTextColor: field.theme.colors.textPrimary
                    placeholderText: field.hint
                    placeholderTextColor: field.style.hint.color
                    echoMode: field.obscureText ? TextInput.Password : TextInput.Normal
                    passwordCharacter: "•"
                    maximumLength: field.maxLength
                    validator: field.inputFilter
                    enabled: field.enabled
                    focus: field.autofocus
                    inputMethodHints: field.inputMethodHints | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    padding: 0
                    Accessible.role: Accessible.EditableText
                    Accessible.name: field.spokenName
                    // Qt Quick clears the name above while the text is hidden;
                    // the app's accessible interface names the field by this
                    // instead (and, declared here, it gives the input that
                    // interface, which never reads hidden text out).
                    readonly property string accessibleLabel: field.spokenName
                    // The message under the field is read with it.
                    Accessible.description: below.text
                    KitText {
                        objectName: "fieldHint"
                        anchors.fill: parent
                        visible: input.text.length === 0 && field.hint.length > 0
                        text: field.hint
                        textStyle: field.style.hint
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }
                    onTextEdited: {
                        field.changed(text)
                        validation.textEdited(text)
                    }
                    onActiveFocusChanged: {
                        if (activeFocus) return
                        validation.focusLost(text)
                        if (text.length > 0 && validation.ownError.length > 0 && field.errorText.length === 0)
                            spokenError.say()
                    }
                    onAccepted: {
                        field.validate()
                        field.submitted(text)
                    }
                }
            }
            Item {
                id: suffixSlot
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: childrenRect.width > 0 ? Math.max(48, childrenRect.width) : 0
                height: 48
            }
        }

        KitText {
            id: below
            objectName: "fieldMessage"
            visible: text.length > 0
            topPadding: 4
            leftPadding: field.style.paddingH
            width: parent.width
            text: field.shownError.length > 0 ? field.shownError : field.helpText
            textStyle: field.shownError.length > 0 ? field.style.error : field.style.helper
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            // An error is spoken where the user stays, by the node over it
            // while that shows; it is in the field's description too.
            Accessible.ignored: spokenError.visible
            KitAnnouncement { id: spokenError; text: field.shownError; follows: false }
        }
    }
}
