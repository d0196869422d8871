import QtQuick
import Murvello

// The narrow layout's navigation: one item per tab, all of equal width.
Rectangle {
    id: bar
    property var theme: Design.theme
    // A list model of {glyph, label}.
    property var destinations: null
    property int currentIndex: 0
    signal selected(int index)
    objectName: "bottomNav"
    implicitHeight: theme.components.navigationBar.height
    color: theme.components.navigationBar.background

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: bar.theme.colors.hairline
    }

    Row {
        anchors { fill: parent; topMargin: 1 }

        Repeater {
            id: items
            model: bar.destinations
            delegate: NavItem {
                required property var model
                required property int index
                objectName: "navItem_" + index
                width: items.count > 0 ? bar.width / items.count : 0
                height: parent.height
                theme: bar.theme
                glyph: model.glyph
                label: model.label
                selected: index === bar.currentIndex
                group: bar
                onTapped: bar.selected(index)
            }
        }
    }
}
