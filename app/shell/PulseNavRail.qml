import QtQuick
import Murvello

// The wide layout's navigation: the tabs, scrolling when they do not fit,
// and an optional status block kept at the foot.
Rectangle {
    id: rail
    property var theme: Design.theme
    // A list model of {glyph, label}.
    property var destinations: null
    property int currentIndex: 0
    property var status: null
    signal selected(int index)
    objectName: "navRail"
    width: 232
    color: theme.components.navigationRail.background

    Rectangle {
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: 1
        color: rail.theme.colors.border
    }

    Flickable {
        id: items
        anchors {
            left: parent.left; right: parent.right; top: parent.top
            leftMargin: 12; rightMargin: 13; topMargin: 18
            bottom: statusBlock.visible ? statusBlock.top : parent.bottom
            bottomMargin: statusBlock.visible ? 12 : 18
        }
        clip: true
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: items.width
            spacing: 4

            Repeater {
                model: rail.destinations
                delegate: RailItem {
                    required property var model
                    required property int index
                    objectName: "railItem_" + index
                    width: column.width
                    theme: rail.theme
                    glyph: model.glyph
                    label: model.label
                    selected: index === rail.currentIndex
                    group: column
                    onTapped: rail.selected(index)
                }
            }
        }
    }

    PulseRailStatus {
        id: statusBlock
        objectName: "railStatus"
        visible: rail.status !== null && rail.status !== undefined
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                  leftMargin: 12; rightMargin: 13; bottomMargin: 18 }
        theme: rail.theme
        title: visible ? rail.status.title : ""
        detail: visible ? rail.status.detail : ""
        tone: visible ? rail.status.tone : "neutral"
    }
}
