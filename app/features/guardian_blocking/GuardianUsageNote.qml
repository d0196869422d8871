import QtQuick
import Murvello

// The usage note of a child's device in the app sheet; the sheet's subject
// carries the texts.
Item {
    implicitHeight: 0
    visible: false
}
