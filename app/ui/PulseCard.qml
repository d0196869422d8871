import QtQuick
import Murvello

// A card: fill, rounded border, padding; tappable with a press overlay when given
// an action, and clipped when tappable or asked to. The clip is the card's box
// (the software scene graph of the tests clips rectangles only); the rounded
// border is drawn over the content so that the corners stay clean.
Item {
    id: card
    property var theme: Design.theme
    property real padding: 16
    property real radius: 20
    property var color: undefined
    property var borderColor: undefined
    property var tapAction: null
    property bool clip: false
    default property alias content: holder.data

    readonly property bool tappable: tapAction !== null && tapAction !== undefined
    readonly property bool clips: clip || tappable
    readonly property color fill: color !== undefined ? color : theme.colors.surfaceAlt

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding
    Accessible.role: tapAction ? Accessible.Button : Accessible.Grouping
    Accessible.onPressAction: if (tapAction) tapAction()
    activeFocusOnTab: tappable
    Keys.onPressed: (event) => area.handleKey(event)

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: card.radius
        color: card.fill
        border.width: 1
        border.color: card.borderColor !== undefined ? card.borderColor : card.theme.colors.border
        Behavior on color { ColorAnimation { duration: Design.motion(150) } }
    }

    Item {
        id: body
        anchors.fill: parent
        clip: card.clips
        Item {
            id: holder
            x: card.padding
            y: card.padding
            width: card.width - 2 * card.padding
            height: card.height - 2 * card.padding
        }
        Rectangle {
            anchors.fill: parent
            color: card.theme.colors.textPrimary
            radius: card.radius
            opacity: area.pressed ? 0.08 : 0
            visible: card.tapAction !== null
            Behavior on opacity { NumberAnimation { duration: Design.motion(150) } }
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: card.clips
        radius: card.radius
        color: "transparent"
        border.width: 1
        border.color: surface.border.color
    }

    KitPressArea {
        id: area
        theme: card.theme
        enabled: card.tapAction !== null
        ringRadius: card.radius + 3
        onActivated: card.tapAction()
    }
}
