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
        objectName: "kidSectionLabelText"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        wrapMode: Text.NoWrap
        // Size 10.5, weight 600, letter spacing 1.05 (0.1 of the size).
        textStyle: label.kidTheme.mono(label.k.inkMuted, 10.5, 600, 0.1)
    }
    KidText {
        objectName: "kidSectionLabelTrailing"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: label.trailing.length > 0
        text: label.trailing
        wrapMode: Text.NoWrap
        textStyle: label.kidTheme.mono(label.k.inkMuted, 10.5, 600)
    }
}
