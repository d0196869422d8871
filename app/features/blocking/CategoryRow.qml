import QtQuick
import Murvello

// One ready-made category: icon, name, subtitle and the block switch. A tap on
// the row sets the opposite of the switch.
Item {
    id: row
    property var theme: Design.theme
    property string name
    property string subtitle
    property string glyph
    property bool blocked: false
    // Turned on, but its list did not reach the service: it must not look on.
    property bool failed: false
    property string switchLabel
    property bool interactive: true
    // Room for the credit pill and spend button of a blocked category.
    property alias extras: extrasRow.data
    signal toggled(bool value)

    implicitHeight: Math.max(64, texts.implicitHeight + 24)
    // The switch is the row's one stop for the keyboard and a screen reader; the
    // row itself is only a larger area for the pointer.

    KitPressArea {
        id: press
        enabled: row.interactive
        onActivated: row.toggled(!row.blocked)
    }

    Rectangle {
        id: badge
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        height: 36
        radius: 10
        color: row.blocked && !row.failed ? row.theme.colors.brandSoft : row.theme.colors.surfaceAlt
        KitIcon {
            anchors.centerIn: parent
            glyph: row.glyph
            size: 18
            color: row.failed ? row.theme.colors.caution
                 : row.blocked ? row.theme.colors.brand : row.theme.colors.textMuted
        }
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
            width: parent.width
            text: row.name
            textFormat: Text.PlainText
            textStyle: row.theme.text.titleSmall
        }
        KitText {
            objectName: "categorySubtitle"
            visible: row.subtitle !== ""
            width: parent.width
            wrapMode: Text.WordWrap
            text: row.subtitle
            textFormat: Text.PlainText
            textStyle: row.theme.text.bodySmall.withColor(row.failed ? row.theme.colors.cautionText
                                                                      : row.theme.colors.textMuted)
        }
    }
    Row {
        id: extrasRow
        anchors.right: toggle.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
    }
    PulseSwitch {
        id: toggle
        objectName: "categorySwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        value: row.blocked
        semanticsLabel: row.switchLabel
        changeAction: row.interactive ? (value) => row.toggled(value) : null
    }
}
