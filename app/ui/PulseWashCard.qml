import QtQuick
import Murvello

// A card washed with the brand gradient at low opacity; takes no action.
Item {
    id: card
    property var theme: Design.theme
    property real padding: 20
    property real radius: 20
    property var borderColor: undefined
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    KitGradientBox {
        anchors.fill: parent
        radius: card.radius
        fill: card.theme.colors.pulseWash
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: "transparent"
        border.width: 1
        border.color: card.borderColor !== undefined ? card.borderColor
                                                     : card.theme.withAlpha(card.theme.colors.brand, 0.35)
    }
    Item {
        id: holder
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: card.height - 2 * card.padding
    }
}
