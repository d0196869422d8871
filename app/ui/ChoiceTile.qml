import QtQuick
import Murvello

// A selectable container: washed with a 2-wide ink border when selected.
Item {
    id: tile
    property var theme: Design.theme
    property bool selected: false
    property var tapAction: null
    property real padding: 16
    property real radius: 16
    property string semanticsLabel
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding
    enabled: tapAction !== null
    // A choice among others: a radio button carries the selection where a
    // push button's selected state is not voiced.
    // One of several that may be chosen together (the shield's categories):
    // a check box, not one of a group of radio buttons.
    property bool multiple: false
    Accessible.role: multiple ? Accessible.CheckBox : Accessible.RadioButton
    Accessible.name: semanticsLabel
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: if (tapAction) tapAction()
    Accessible.onToggleAction: if (tapAction) tapAction()
    activeFocusOnTab: enabled
    Keys.onPressed: (event) => press.handleKey(event)

    Rectangle {
        anchors.fill: parent
        radius: tile.radius
        color: tile.theme.colors.surfaceAlt
        opacity: tile.selected ? 0 : 1
    }
    KitGradientBox {
        anchors.fill: parent
        radius: tile.radius
        fill: tile.theme.colors.pulseWash
        visible: tile.selected
    }
    Rectangle {
        objectName: "tileBorder"
        anchors.fill: parent
        radius: tile.radius
        color: "transparent"
        border.width: tile.selected ? 2 : 1
        border.color: tile.selected ? tile.theme.colors.ink : tile.theme.colors.border
    }
    Item {
        id: holder
        x: tile.padding
        y: tile.padding
        width: tile.width - 2 * tile.padding
        height: tile.height - 2 * tile.padding
        Accessible.ignored: true
    }
    KitPressArea {
        id: press
        theme: tile.theme
        ringRadius: tile.radius + 3
        onActivated: tile.tapAction()
    }
}
