import QtQuick
import Murvello

// The narrow layout's navigation: one item per tab, all of equal width.
Rectangle {
    id: bar
    property var theme: Design.theme
    property var destinations: []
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
            model: bar.destinations
            delegate: NavItem {
                required property var modelData
                required property int index
                objectName: "navItem_" + index
                width: bar.destinations.length > 0 ? bar.width / bar.destinations.length : 0
                height: parent.height
                theme: bar.theme
                glyph: modelData.glyph
                label: modelData.label
                selected: index === bar.currentIndex
                group: bar
                onTapped: bar.selected(index)
            }
        }
    }
}
