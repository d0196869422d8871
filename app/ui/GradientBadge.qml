import QtQuick
import Murvello

// A square or round badge filled with the brand gradient, holding content or a white icon.
Item {
    id: badge
    property var theme: Design.theme
    property real size: 40
    property string icon
    property string shape: "circle"  // or "rectangle"
    property real radius: 12
    property real iconSize: 0  // 0: 0.62 of the size
    default property alias content: holder.data

    width: size
    height: size

    KitGradientBox {
        anchors.fill: parent
        radius: badge.shape === "circle" ? badge.size / 2 : badge.radius
        fill: badge.theme.colors.pulseGradient
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    KitIcon {
        objectName: "badgeIcon"
        anchors.centerIn: parent
        visible: holder.children.length === 0 && badge.icon.length > 0
        glyph: badge.icon
        size: badge.iconSize > 0 ? badge.iconSize : 0.62 * badge.size
        color: "white"
    }
}
