import QtQuick
import Murvello

// The top of a lesson's or game's result: the score badge and the heading.
Column {
    id: header
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string score
    property bool gradientBadge: false
    property bool earned: false
    property string heading

    spacing: 12
    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 112
        height: 112
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: header.k.surfaceAlt
            border.width: 2
            border.color: header.k.border
            visible: !header.gradientBadge
        }
        KitGradientBox {
            anchors.fill: parent
            radius: width / 2
            fill: header.k.primaryGradient
            visible: header.gradientBadge
        }
        KidText {
            objectName: "kidResultScore"
            anchors.centerIn: parent
            text: header.score
            wrapMode: Text.NoWrap
            textStyle: header.kidTheme.text.headlineLarge.withColor(header.gradientBadge ? header.k.onPrimary : header.k.ink)
        }
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        KitIcon {
            glyph: header.earned ? Icons.trophy : Icons.target
            color: header.earned ? header.k.sun : header.k.inkSoft
            anchors.verticalCenter: parent.verticalCenter
        }
        KidText {
            objectName: "kidResultHeading"
            text: header.heading
            wrapMode: Text.NoWrap
            textStyle: header.kidTheme.text.headlineSmall.withColor(header.k.ink)
        }
    }
}
