import QtQuick
import Murvello

// One app rule: its label over its identifier, a platform pill on rows of
// another platform, and the remove button. Reacts to a tap only when tappable.
Item {
    id: row
    property var theme: Design.theme
    property string title
    property string subtitle
    property string platformLabel
    property bool otherPlatform: false
    property bool tappable: false
    property string removeTip: L10n.s.blockingRemoveRule
    // Room for the credit pill and spend button of the rule.
    property alias extras: extrasRow.data
    signal tapped()
    signal removeRequested()

    implicitHeight: Math.max(56, texts.implicitHeight + 20)
    activeFocusOnTab: tappable
    Keys.onPressed: (event) => press.handleKey(event)
    // A row of the list that takes the focus says so to a screen reader, by
    // its app; its remove button and credit controls stay nodes of their own.
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    // A row whose identifier is its label too is read once.
    Accessible.description: subtitle === title ? "" : subtitle
    Accessible.onPressAction: if (tappable) tapped()

    KitPressArea {
        id: press
        enabled: row.tappable
        onActivated: row.tapped()
    }
    AppInitialBadge {
        id: badge
        anchors.verticalCenter: parent.verticalCenter
        name: row.title
    }
    Column {
        id: texts
        anchors.left: badge.right
        anchors.leftMargin: 14
        anchors.right: extrasRow.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        KitText {
            objectName: "appRuleTitle"
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            text: row.title
            textFormat: Text.PlainText
            textStyle: row.theme.text.titleSmall
        }
        KitText {
            width: parent.width
            elide: Text.ElideRight
            text: row.subtitle
            textFormat: Text.PlainText
            textStyle: row.theme.text.bodySmall.withColor(row.theme.colors.textMuted)
        }
    }
    Row {
        id: extrasRow
        anchors.right: remove.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        StatePill {
            visible: row.otherPlatform
            label: row.platformLabel
        }
    }
    KitIconButton {
        id: remove
        objectName: "appRuleRemove"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        glyph: Icons.trash2
        glyphSize: 20
        tooltip: row.removeTip
        // Read with the app it removes: a list of "Remove rule" tells none apart.
        Accessible.name: L10n.format("blockingRemoveNamed", [row.title])
        pressAction: () => row.removeRequested()
    }
}
