import QtQuick
import Murvello

// One tab in the bottom bar: the glyph over its label.
Item {
    id: item
    property var theme: Design.theme
    property string glyph
    property string label
    property bool selected: false
    readonly property var barStyle: theme.components.navigationBar
    // The navigation the arrow keys move in.
    property Item group: null
    signal tapped()

    // A page tab: its selected state is voiced, a push button's is not.
    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: selected
    Accessible.selectable: true
    Accessible.onPressAction: item.tapped()
    activeFocusOnTab: true
    Keys.onPressed: (event) => tap.handleKey(event)

    Rectangle {
        anchors { fill: parent; margins: 4 }
        radius: 12
        color: tap.pressed ? item.theme.withAlpha(item.theme.colors.textPrimary, 0.06) : "transparent"
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 8
        spacing: 4

        Item {
            width: 22
            height: 22
            anchors.horizontalCenter: parent.horizontalCenter
            GradientIcon { visible: item.selected; theme: item.theme; size: 22; glyph: item.glyph }
            KitIcon { visible: !item.selected; size: 22; glyph: item.glyph; color: item.barStyle.icon }
        }
        KitText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            // The bar's label styles at the tab bar's own 10 points.
            textStyle: (item.selected ? item.barStyle.selectedLabel : item.barStyle.label).withSize(10)
            text: item.label
        }
    }

    KitPressArea {
        id: tap
        theme: item.theme
        group: item.group
        ringRadius: 15
        onActivated: item.tapped()
    }
}
