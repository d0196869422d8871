import QtQuick
import Murvello

// The product mark: a gradient dot and the lower-case name, bold then light.
Row {
    id: mark
    property var theme: Design.theme
    property real fontSize: 16
    property real markSize: 10
    property bool glow: false

    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: "murvello"

    Item {
        width: mark.markSize
        height: mark.markSize
        anchors.verticalCenter: parent.verticalCenter
        KitGradientBox {
            objectName: "markDot"
            anchors.fill: parent
            anchors.margins: -glowRadius
            radius: mark.markSize / 2
            fill: mark.theme.colors.pulseGradient
            glowRadius: mark.glow ? 10 : 0
            glowColor: mark.theme.withAlpha(mark.theme.colors.pulseStart, 0.35)
        }
    }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
        KitText {
            text: "murv"
            textStyle: mark.theme.text.titleLarge.withSize(mark.fontSize).withWeight(700)
            Accessible.ignored: true
        }
        KitText {
            text: "ello"
            textStyle: mark.theme.text.titleLarge.withSize(mark.fontSize).withWeight(300)
                           .withColor(mark.theme.colors.textSubtle)
            Accessible.ignored: true
        }
    }
}
