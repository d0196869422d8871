import QtQuick
import Murvello

// The block of an empty list: icon in a soft circle, title, message and an
// optional action (only when both its label and its action are given).
Item {
    id: empty
    property var theme: Design.theme
    property string icon
    property string title
    property string message
    property string actionLabel
    property var action: null
    property bool compact: false
    readonly property real vertical: compact ? 24 : 32

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 2 * vertical

    Column {
        id: column
        x: 24
        y: empty.vertical
        width: empty.width - 48
        spacing: 0
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: glyph.size + 32
            height: width
            radius: width / 2
            color: empty.theme.colors.brandSoft
            KitIcon {
                id: glyph
                anchors.centerIn: parent
                glyph: empty.icon
                size: empty.compact ? 24 : 32
                color: empty.theme.colors.onBrandSoft
            }
        }
        Item { width: 1; height: 16 }
        KitText {
            width: parent.width
            text: empty.title
            textStyle: empty.theme.text.titleMedium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 8 }
        KitText {
            width: parent.width
            text: empty.message
            textStyle: empty.theme.text.bodyMedium.withColor(empty.theme.colors.textBody)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { visible: actionButton.visible; width: 1; height: 16 }
        KitOutlinedButton {
            id: actionButton
            objectName: "emptyAction"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: empty.actionLabel.length > 0 && empty.action !== null
            theme: empty.theme
            label: empty.actionLabel
            pressAction: empty.action
        }
    }
}
