import QtQuick
import Murvello

// A note at the top of an account form; a live one (an error) is spoken when
// it shows or changes.
PulseNote {
    property bool live: false
    announced: live
    Accessible.role: Accessible.StaticText
}
