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
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: column
            x: 20
            y: 20
            width: flick.width - 40
            spacing: 18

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
                        textStyle: page.kidTheme.text.headlineMedium.withColor(page.k.ink)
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
                width: parent.width
                spacing: 14
            }
        }
    }
}
