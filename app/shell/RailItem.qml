import QtQuick
import Murvello

// One tab in the navigation rail.
Item {
    id: item
    property var theme: Design.theme
    property string glyph
    property string label
    property bool selected: false
    signal tapped()
    implicitHeight: Math.max(48, row.implicitHeight + 24)
    height: implicitHeight

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.selected: selected
    Accessible.selectable: true
    Accessible.onPressAction: item.tapped()

    KitGradientBox {
        anchors.fill: parent
        visible: item.selected
        radius: 14
        fill: item.theme.colors.pulseWash
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: ripple.pressed ? item.theme.withAlpha(item.theme.colors.textPrimary, 0.06) : "transparent"
        border.width: item.selected ? 1 : 0
        border.color: item.theme.withAlpha(item.theme.colors.brand, 0.35)
    }

    Row {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 14; rightMargin: 14 }
        spacing: 12

        GradientIcon {
            visible: item.selected
            theme: item.theme
            size: 22
            glyph: item.glyph
            anchors.verticalCenter: parent.verticalCenter
        }
        KitIcon {
            visible: !item.selected
            size: 22
            glyph: item.glyph
            color: item.theme.colors.textFaint
            anchors.verticalCenter: parent.verticalCenter
        }
        KitText {
            width: row.width - 22 - row.spacing
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            textStyle: item.theme.text.labelSmall.withSize(14).withWeight(item.selected ? 700 : 600)
                       .withColor(item.selected ? item.theme.colors.textPrimary : item.theme.colors.textSubtle)
            text: item.label
        }
    }

    MouseArea {
        id: ripple
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: item.tapped()
    }
}
