import QtQuick
import Murvello

// A page header: an optional back button, the title as a heading, an optional
// trailing item, and an optional subtitle.
Item {
    id: header
    property var theme: Design.theme
    property string title
    property string subtitle
    // Shown on pages that have a page below them.
    property bool showBack: false
    property var backAction: null
    property Item trailing: null
    property real leftPadding: 20
    property real rightPadding: 20
    property real topPadding: 14
    property real bottomPadding: 0

    implicitHeight: column.implicitHeight + topPadding + bottomPadding

    // The focus to the title, where a screen reader reads the page's heading:
    // a place to rest when the control that held it is gone.
    function focusTitle() { titleText.forceActiveFocus(Qt.OtherFocusReason) }
    function tabOn(event, forward) {
        const next = titleText.nextItemInFocusChain(forward)
        if (next && next !== titleText) next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        else event.accepted = false
    }
    onTrailingChanged: if (trailing) trailing.parent = trailingSlot

    Column {
        id: column
        x: header.leftPadding
        y: header.topPadding
        width: header.width - header.leftPadding - header.rightPadding
        spacing: 6
        Row {
            id: titleRow
            width: parent.width
            spacing: 0
            KitIconButton {
                id: back
                objectName: "headerBack"
                visible: header.showBack
                glyph: Icons.arrowLeft
                tooltip: L10n.s.kitBack
                theme: header.theme
                pressAction: header.backAction
                anchors.verticalCenter: parent.verticalCenter
            }
            Item { width: header.showBack ? 4 : 0; height: 1 }
            KitText {
                id: titleText
                objectName: "headerTitle"
                width: titleRow.width - (header.showBack ? back.width + 4 : 0)
                       - (trailingSlot.width > 0 ? trailingSlot.width + 12 : 0)
                text: header.title
                textStyle: header.theme.text.headlineMedium
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.Heading
                Accessible.name: header.title
                // Given the focus (the page's list went empty under it), Tab
                // goes on from here as from a stop.
                Keys.onTabPressed: (event) => header.tabOn(event, true)
                Keys.onBacktabPressed: (event) => header.tabOn(event, false)
            }
            Item { width: trailingSlot.width > 0 ? 12 : 0; height: 1 }
            Item {
                id: trailingSlot
                width: childrenRect.width
                height: childrenRect.height
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        KitText {
            visible: header.subtitle.length > 0
            width: parent.width
            text: header.subtitle
            textStyle: header.theme.text.bodySmall
            wrapMode: Text.Wrap
        }
    }
}
