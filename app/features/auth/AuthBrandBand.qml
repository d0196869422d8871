import QtQuick
import Murvello

// The compact top band: always dark, a soft glow of the two accent colours,
// the leading control at the top and the title at the bottom.
Rectangle {
    id: band
    objectName: "authBrandBand"
    readonly property var theme: Design.darkTheme
    property string title
    property real bandHeight: 296
    // The frame puts the leading control here.
    readonly property alias leadingSlot: slot

    width: parent ? parent.width : 360
    height: bandHeight
    color: theme.colors.background
    clip: true

    Rectangle {
        width: 320
        height: 320
        radius: 160
        x: band.width - 200
        y: -140
        color: band.theme.colors.pulseStart
        opacity: 0.22
    }
    Rectangle {
        width: 220
        height: 220
        radius: 110
        x: band.width - 120
        y: -40
        color: band.theme.colors.pulseEnd
        opacity: 0.16
    }
    Item {
        id: slot
        x: 12
        y: 12
        width: childrenRect.width
        height: childrenRect.height
    }
    KitText {
        x: 24
        width: band.width - 48
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 52
        text: band.title
        wrapMode: Text.Wrap
        textStyle: band.theme.text.displaySmall.withSize(34).withWeight(800)
                   .withColor(band.theme.colors.textPrimary)
        Accessible.role: Accessible.Heading
    }
}
