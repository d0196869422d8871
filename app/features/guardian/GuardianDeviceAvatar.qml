import QtQuick
import Murvello

// A child's letter in a circle, with a dot that is green while the device is online.
Item {
    id: avatar
    property var theme: Design.theme
    property string name
    property string letter: "?"
    property bool online: false
    property real size: 52
    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: avatar.theme.colors.surfaceSunken
        KitText {
            anchors.centerIn: parent
            text: avatar.letter
            textFormat: Text.PlainText
            textStyle: avatar.theme.text.titleLarge
        }
    }
    Rectangle {
        width: 14
        height: 14
        radius: 7
        x: avatar.width - width
        y: avatar.height - height
        color: avatar.online ? avatar.theme.colors.positive : avatar.theme.colors.textSubtle
        border.width: 2
        border.color: avatar.theme.colors.background
    }
}
