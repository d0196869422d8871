import QtQuick
import Murvello

// A section's label in small monospace capitals, with an optional trailing text.
Item {
    id: label
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string text
    property string trailing

    implicitHeight: 28
    KidText {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        wrapMode: Text.NoWrap
        textStyle: label.kidTheme.mono(label.k.inkMuted, 12)
    }
    KidText {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: label.trailing.length > 0
        text: label.trailing
        wrapMode: Text.NoWrap
        textStyle: label.kidTheme.text.bodySmall.withColor(label.k.inkSoft)
    }
}
