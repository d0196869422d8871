import QtQuick
import Murvello

// The usage note of this computer in the app sheet. The Windows service does
// not measure usage per app, so there is nothing to say here.
Item {
    implicitHeight: 0
    visible: false
}
