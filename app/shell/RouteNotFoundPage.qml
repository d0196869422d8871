import QtQuick
import Murvello

// The page for a location that matches no route (or a navigation that
// failed); its texts exist in Portuguese only.
Rectangle {
    id: notFound
    property var theme: Design.theme
    property string location
    property string title
    property string body
    property string buttonLabel
    signal goHome()
    color: theme.colors.background

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)

        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: String.fromCodePoint(0xE2A6)
            size: 48
            color: notFound.theme.colors.textSubtle
        }
        Item { width: 1; height: 16 }
        KitText {
            objectName: "routeNotFoundTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textStyle: notFound.theme.text.titleLarge
            text: notFound.title
        }
        Item { width: 1; height: 8 }
        KitText {
            objectName: "routeNotFoundBody"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textStyle: notFound.theme.text.bodyMedium
            text: notFound.body
        }
        Item { width: 1; height: 24 }
        KitFilledButton {
            objectName: "routeNotFoundHome"
            anchors.horizontalCenter: parent.horizontalCenter
            theme: notFound.theme
            label: notFound.buttonLabel
            pressAction: function() { notFound.goHome() }
        }
    }
}
