import QtQuick
import Murvello

// The frame of a kid screen: an optional back button, the title and subtitle,
// then the children in a scrolling column on the kid page colour.
Rectangle {
    id: page
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string title
    property string subtitle
    property var backAction: null
    default property alias content: body.data
    property alias flickable: flick

    color: k.surface

    Flickable {
        id: flick
        anchors.fill: parent
        // Padded 20 at the sides, 16 at the top and 32 at the bottom.
        contentHeight: column.implicitHeight + 16 + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: column
            objectName: "kidPageColumn"
            x: 20
            y: 16
            width: flick.width - 40
            // The header, then a gap of 24 before the children.
            spacing: 24

            Row {
                width: parent.width
                spacing: 12
                KitIconButton {
                    objectName: "kidPageBack"
                    visible: page.backAction !== null
                    glyph: Icons.arrowLeft
                    tooltip: L10n.s.kidPairBack
                    pressAction: page.backAction
                    glyphColor: page.k.ink
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    width: parent.width - (page.backAction !== null ? 60 : 0)
                    KidText {
                        objectName: "kidPageTitle"
                        Accessible.role: Accessible.Heading
                        width: parent.width
                        text: page.title
                        textStyle: page.kidTheme.text.headlineLarge.withColor(page.k.ink)
                    }
                    KidText {
                        objectName: "kidPageSubtitle"
                        width: parent.width
                        visible: page.subtitle.length > 0
                        text: page.subtitle
                        textStyle: page.kidTheme.text.bodyMedium.withColor(page.k.inkSoft)
                    }
                }
            }
            Column {
                id: body
                objectName: "kidPageBody"
                width: parent.width
                spacing: 14
            }
        }
    }
}
