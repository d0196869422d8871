import QtQuick
import Murvello

// An option card that shows whether it is the chosen one; the whole card is the tap target.
Item {
    id: card
    property var theme: Design.theme
    property string icon
    property string title
    property string description
    property bool selected: false
    property var tapAction: null

    readonly property var c: theme.colors
    implicitWidth: 320
    implicitHeight: Math.max(48, row.implicitHeight + 32)
    // A choice among others: a radio button carries the selection where a
    // push button's selected state is not voiced.
    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    // The line under the title is read too: the card's content is read as the card.
    Accessible.description: description
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: if (tapAction) tapAction()
    Accessible.onToggleAction: if (tapAction) tapAction()
    activeFocusOnTab: tapAction !== null
    Keys.onPressed: (event) => press.handleKey(event)

    Rectangle {
        objectName: "cardSurface"
        anchors.fill: parent
        radius: 16
        color: card.selected ? card.c.brandSoft : card.c.surface
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? card.c.brand : card.c.border
        Behavior on color { ColorAnimation { duration: Design.motion(150) } }
    }

    Row {
        id: row
        x: 16
        y: 16
        width: card.width - 32
        KitIcon {
            objectName: "cardIcon"
            glyph: card.icon
            size: 24
            color: card.selected ? card.c.onBrandSoft : card.c.textBody
        }
        Item { width: 12; height: 1 }
        Column {
            width: row.width - 36 - (selectedMark.visible ? selectedMark.width + 8 : 0)
            spacing: 4
            KitText {
                objectName: "cardTitle"
                width: parent.width
                text: card.title
                wrapMode: Text.Wrap
                textStyle: card.theme.text.titleMedium.withColor(card.c.textPrimary)
            }
            KitText {
                width: parent.width
                text: card.description
                wrapMode: Text.Wrap
                textStyle: card.theme.text.bodySmall.withColor(card.c.textBody)
            }
        }
        Item { width: selectedMark.visible ? 8 : 0; height: 1 }
        Column {
            id: selectedMark
            objectName: "selectedMark"
            visible: card.selected
            spacing: 4
            KitIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: Icons.circleCheck
                size: 20
                color: card.c.brand
            }
            KitText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: L10n.s.kitSelected
                textStyle: card.theme.text.labelSmall.withColor(card.c.brand)
            }
        }
    }

    KitPressArea {
        id: press
        theme: card.theme
        ringRadius: 19
        onActivated: if (card.tapAction) card.tapAction()
    }
}
