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

    function announce() {
        visible = false
        // Named before it shows (a binding could follow this handler), so
        // what is shown is never the text before.
        Accessible.name = text
        visible = text.length > 0
    }

    anchors.fill: parent
    visible: false
    onTextChanged: announce()
    Component.onCompleted: announce()
    Accessible.role: Accessible.Notification
}
