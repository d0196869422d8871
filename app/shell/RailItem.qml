import QtQuick
import Murvello

// One tab in the navigation rail.
Item {
    id: item
    property var theme: Design.theme
    property string glyph
    property string label
    property bool selected: false
    // The navigation the arrow keys move in.
    property Item group: null
    signal tapped()
    implicitHeight: Math.max(48, row.implicitHeight + 24)
    height: implicitHeight

    // A page tab: its selected state is voiced, a push button's is not.
    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: selected
    Accessible.selectable: true
    Accessible.onPressAction: item.tapped()
    activeFocusOnTab: true
    Keys.onPressed: (event) => ripple.handleKey(event)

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

    KitPressArea {
        id: ripple
        theme: item.theme
        group: item.group
        groupColumns: 1
        ringRadius: 17
        onActivated: item.tapped()
    }
}
