import QtQuick
import Murvello

// Stands for a screen that is not built yet: named after its route.
Rectangle {
    id: placeholder
    property var theme: Design.theme
    property string route
    property string location
    property bool canGoBack: false
    signal back()
    color: theme.colors.background

    KitIconButton {
        id: backButton
        objectName: "placeholderBack"
        visible: placeholder.canGoBack
        anchors { left: parent.left; top: parent.top; margins: 8 }
        theme: placeholder.theme
        glyph: String.fromCodePoint(0xE048)
        tooltip: L10n.s.navBack
        pressAction: function() { placeholder.back() }
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        spacing: 8

        KitText {
            objectName: "placeholderTitle"
            // Holds the page's focus when there is no back button: the reader names the page.
            focus: true
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: placeholder.theme.text.headlineSmall
            text: placeholder.route
        }
        KitText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: placeholder.theme.text.bodySmall.withColor(placeholder.theme.colors.textSubtle)
            wrapMode: Text.Wrap
            text: placeholder.location
        }
    }
}
