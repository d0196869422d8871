import QtQuick
import Murvello

// One rule set: icon, name, and the rule count with the version. Also a row
// of the assign sheet, where a tap chooses it.
Item {
    id: tile
    property var theme: Design.theme
    property string name
    property string line
    property var pressAction: null
    implicitHeight: 64
    Accessible.role: pressAction ? Accessible.Button : Accessible.StaticText
    Accessible.name: name + ". " + line

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: tile.theme.colors.surface
        border.width: 1
        border.color: tile.theme.colors.border
    }
    Row {
        x: 14
        width: parent.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: Icons.listChecks
            size: 22
            color: tile.theme.colors.brand
        }
        Column {
            width: parent.width - 34
            anchors.verticalCenter: parent.verticalCenter
            KitText {
                objectName: "ruleSetName"
                width: parent.width
                text: tile.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                textStyle: tile.theme.text.titleSmall
                Accessible.ignored: true
            }
            KitText {
                objectName: "ruleSetLine"
                width: parent.width
                text: tile.line
                textFormat: Text.PlainText
                textStyle: tile.theme.text.bodySmall.withColor(tile.theme.colors.textBody)
                Accessible.ignored: true
            }
        }
    }
    KitPressArea {
        anchors.fill: parent
        visible: tile.pressAction !== null
        onActivated: tile.pressAction()
    }
}
