import QtQuick
import Murvello

// A page whose only control comes after it is shown, as a tab's page that
// waits for its first read.
Item {
    property bool ready: false
    KitFilledButton {
        objectName: "lateControl"
        visible: parent.ready
        label: "Late"
        pressAction: function() {}
    }
}
