import QtQuick
import Murvello

// A hairline, "or", a hairline.
Item {
    id: divider
    property var theme: Design.theme
    implicitHeight: word.implicitHeight
    width: parent ? parent.width : 320

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: word.left
        anchors.rightMargin: 12
        height: 1
        color: divider.theme.colors.hairline
    }
    KitText {
        id: word
        anchors.centerIn: parent
        text: L10n.s.authOr
        textStyle: divider.theme.text.labelMedium.withColor(divider.theme.colors.textSubtle)
    }
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: word.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        height: 1
        color: divider.theme.colors.hairline
    }
}
