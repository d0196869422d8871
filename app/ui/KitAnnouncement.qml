import QtQuick

// A message a screen reader speaks as it appears, without taking the user's
// focus: a notification node laid over the message, shown anew each time its
// text changes or its message shows. Qt 6.4 has no announcement event, and a
// screen reader speaks a notification (not an alert) as it is shown; a
// message whose text is the same as before is spoken again by announce().
// Leave the message it covers out of the tree, or it is read twice.
Item {
    id: announcement
    property string text
    // Spoken whenever the text changes; when false, only by say() or
    // announce(), and a changed text just renames the shown node (a screen
    // reader says nothing of that) or, emptied, hides it. Nothing is ever
    // spoken of a message removed.
    property bool follows: true

    function announce() {
        visible = false
        // Named before it shows (a binding could follow this handler), so
        // what is shown is never the text before.
        Accessible.name = text
        visible = text.length > 0
    }
    // Speaks the text once this turn of the event loop is over, however many
    // times it is asked (a form sent from a field validates it twice).
    function say() { Qt.callLater(announcement.announce) }

    anchors.fill: parent
    visible: false
    onTextChanged: {
        if (follows) {
            announce()
        } else if (text.length === 0) {
            visible = false
        } else if (visible) {
            Accessible.name = text
        }
    }
    Component.onCompleted: if (follows) announce()
    Accessible.role: Accessible.Notification
}
