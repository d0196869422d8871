import QtQuick
import Murvello

// A full-width card tinted by a status tone: icon and title, an optional body,
// an optional bulleted list under its title, a footnote and an action.
Item {
    id: card
    property var theme: Design.theme
    // A StatusTone by name: "neutral", "positive", "caution", "critical", "brand".
    property string tone: "neutral"
    property string icon
    property string title
    property string body
    property string listTitle
    property var items: []
    property string footnote
    property Item action: null
    // An announced card (an error that comes after a press) speaks its body as
    // it shows or changes; the body is then left out of the tree, or it would
    // be read twice.
    property bool announced: false

    readonly property var c: theme.colors
    readonly property var palette: KitCards.statusTone(theme, tone)
    readonly property bool hasItems: items !== undefined && items !== null && items.length > 0

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 32
    onActionChanged: if (action) action.parent = actionSlot
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Rectangle {
        objectName: "statusSurface"
        anchors.fill: parent
        radius: 16
        color: card.palette.background
        border.width: 1
        border.color: card.c.border
    }

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32

        Row {
            width: parent.width
            KitIcon {
                objectName: "statusIcon"
                glyph: card.icon
                size: 24
                color: card.palette.foreground
            }
            Item { width: 12; height: 1 }
            Column {
                width: parent.width - 36
                spacing: 4
                KitText {
                    objectName: "statusTitle"
                    width: parent.width
                    text: card.title
                    wrapMode: Text.Wrap
                    textStyle: card.theme.text.titleMedium
                }
                KitText {
                    objectName: "statusBody"
                    Accessible.ignored: card.announced
                    KitAnnouncement { text: card.announced && card.visible ? card.body : "" }
                    visible: card.body.length > 0
                    width: parent.width
                    text: card.body
                    wrapMode: Text.Wrap
                    textStyle: card.theme.text.bodyMedium.withColor(card.c.textBody)
                }
            }
        }

        Column {
            objectName: "statusList"
            visible: card.hasItems
            width: parent.width
            topPadding: 12
            KitText {
                objectName: "statusListTitle"
                visible: card.listTitle.length > 0
                width: parent.width
                bottomPadding: 4
                text: card.listTitle
                wrapMode: Text.Wrap
                textStyle: card.theme.text.labelMedium
            }
            Repeater {
                model: card.hasItems ? card.items : []
                Row {
                    objectName: "statusItem" + index
                    width: parent.width
                    bottomPadding: 4
                    KitIcon {
                        y: 4
                        glyph: Icons.arrowRight
                        size: 16
                        color: card.palette.foreground
                    }
                    Item { width: 4; height: 1 }
                    KitText {
                        width: parent.width - 20
                        text: modelData
                        wrapMode: Text.Wrap
                        textStyle: card.theme.text.bodySmall
                    }
                }
            }
        }

        KitText {
            objectName: "statusFootnote"
            visible: card.footnote.length > 0
            width: parent.width
            topPadding: 12
            text: card.footnote
            wrapMode: Text.Wrap
            textStyle: card.theme.text.labelSmall.withColor(card.c.textBody)
        }

        Item {
            visible: card.action !== null
            width: parent.width
            height: visible ? actionSlot.height + 12 : 0
            Item {
                id: actionSlot
                objectName: "statusActionSlot"
                y: 12
                width: childrenRect.width
                height: childrenRect.height
            }
        }
    }
}
