import QtQuick
import Murvello

// A segmented control: options [{label, icon}], one selected by index; tapping a
// segment reports its index, also when it is already selected.
Rectangle {
    id: tabs
    property var theme: Design.theme
    property var options: []
    property int selectedIndex: 0
    property var changeAction: null

    implicitHeight: 36 + 8
    implicitWidth: 320
    radius: 14
    color: theme.colors.surfaceAlt
    border.width: 1
    border.color: theme.colors.border
    Accessible.role: Accessible.PageTabList

    Row {
        x: 4
        y: 4
        width: tabs.width - 8
        Repeater {
            model: tabs.options
            delegate: Rectangle {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: index === tabs.selectedIndex
                readonly property color foreground: selected ? tabs.theme.colors.onInk : tabs.theme.colors.textSubtle
                objectName: "segment" + index
                width: (tabs.width - 8) / Math.max(1, tabs.options.length)
                height: 36
                radius: 10
                color: selected ? tabs.theme.colors.ink : "transparent"
                Behavior on color { ColorAnimation { duration: Design.motion(150) } }
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selectable: true
                Accessible.selected: selected
                Accessible.onPressAction: if (tabs.changeAction) tabs.changeAction(index)
                activeFocusOnTab: true
                Keys.onPressed: (event) => press.handleKey(event)

                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    KitIcon {
                        visible: !!segment.modelData.icon
                        glyph: segment.modelData.icon || ""
                        size: 16
                        color: segment.foreground
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    KitText {
                        text: segment.modelData.label
                        textStyle: tabs.theme.text.labelSmall.withSize(13).withWeight(segment.selected ? 700 : 600)
                                       .withColor(segment.foreground)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        width: Math.min(implicitWidth, segment.width - 16 - (segment.modelData.icon ? 22 : 0))
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                KitPressArea {
                    id: press
                    theme: tabs.theme
                    group: tabs
                    ringRadius: 13
                    onActivated: if (tabs.changeAction) tabs.changeAction(segment.index)
                }
            }
        }
    }
}
