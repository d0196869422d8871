import QtQuick
import QtQuick.Controls
import Murvello

// The kid screens' loading indicator, centred.
Item {
    objectName: "kidLoading"
    implicitHeight: 64
    BusyIndicator {
        anchors.centerIn: parent
        running: parent.visible
    }
}
