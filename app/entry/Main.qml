import QtQuick
import QtQuick.Window

Window {
    id: root
    width: 1280
    height: 720
    x: 10
    y: 10
    visible: true
    title: "Murvello"
    color: "#F7F7FA"

    Text {
        anchors.centerIn: parent
        text: "Murvello"
        font.pixelSize: 32
    }
}
