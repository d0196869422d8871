import QtQuick
import Murvello

// A bordered row: a leading component, the title with an optional subtitle
// under it, and an optional trailing component at the right. With a tap
// action it is one button for a screen reader (its accessibility label, or
// the title and the subtitle); with only a label, one labelled group.
Rectangle {
    id: row
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property Component leading: null
    property string title
    property string subtitle
    property Component trailing: null
    property var tapAction: null
    property string accessibilityLabel
    property color background: "transparent"
    property color borderColor: k.border
    property real cornerRadius: 18
    property real padding: 14
    readonly property bool tappable: tapAction !== null
    readonly property string spokenLabel: accessibilityLabel.length > 0 ? accessibilityLabel
                                        : subtitle.length > 0 ? title + ". " + subtitle : title

    implicitHeight: Math.max(leadingSlot.implicitHeight, texts.implicitHeight, trailingSlot.implicitHeight) + 2 * padding
    radius: cornerRadius
    color: background
    border.width: 2
    border.color: borderColor

    Accessible.role: tappable ? Accessible.Button : Accessible.Grouping
    Accessible.name: tappable || accessibilityLabel.length > 0 ? spokenLabel : ""
    Accessible.ignored: !tappable && accessibilityLabel.length === 0
    Accessible.onPressAction: if (tappable) row.tapAction()
    activeFocusOnTab: tappable
    Keys.onPressed: (event) => { if (row.tappable) area.handleKey(event) }

    // Grouped, the drawn content is read through the row's own label.
    readonly property bool contentHidden: tappable || accessibilityLabel.length > 0

    Loader {
        id: leadingSlot
        objectName: "kidRowLeading"
        x: row.padding
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: row.leading
        active: row.leading !== null
        Accessible.ignored: row.contentHidden
    }
    Column {
        id: texts
        x: leadingSlot.active ? leadingSlot.x + leadingSlot.width + 12 : row.padding
        width: row.width - x - row.padding - (trailingSlot.active ? trailingSlot.width + 12 : 0)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        KidText {
            objectName: "kidRowTitle"
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            textStyle: row.kidTheme.text.titleSmall.withColor(row.k.ink)
            Accessible.ignored: row.contentHidden
        }
        KidText {
            objectName: "kidRowSubtitle"
            width: parent.width
            visible: row.subtitle.length > 0
            text: row.subtitle
            textFormat: Text.PlainText
            textStyle: row.kidTheme.text.bodySmall.withColor(row.k.inkSoft)
            Accessible.ignored: row.contentHidden
        }
    }
    Loader {
        id: trailingSlot
        objectName: "kidRowTrailing"
        anchors.right: parent.right
        anchors.rightMargin: row.padding
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: row.trailing
        active: row.trailing !== null
        Accessible.ignored: row.contentHidden
    }
    KitPressArea {
        id: area
        enabled: row.tappable
        ringRadius: row.cornerRadius + 3
        onActivated: if (row.tappable) row.tapAction()
    }
}
