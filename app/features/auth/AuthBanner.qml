import QtQuick
import Murvello

// A note at the top of an account form; a live one is announced when it
// shows or changes.
PulseNote {
    property bool live: false
    Accessible.role: live ? Accessible.AlertMessage : Accessible.StaticText
}
