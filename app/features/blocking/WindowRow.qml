import QtQuick
import Murvello

// One time window: the start and end buttons, the remove button and the range
// line, in the caution tone when the window runs into the next day.
Rectangle {
    id: row
    property var theme: Design.theme
    property var window: ({})
    signal startRequested()
    signal endRequested()
    signal removeRequested()

    implicitHeight: column.implicitHeight + 24
    radius: 14
    color: "transparent"
    border.width: 1
    border.color: theme.colors.border

    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 10
        Row {
            width: parent.width
            spacing: 10
            TimeButton {
                objectName: "windowStart"
                width: (parent.width - remove.width - 20) / 2
                label: L10n.s.blockingStart
                time: row.window.start || ""
                tooltip: L10n.s.blockingStartTip
                semantics: row.window.startSemantics || ""
                onPressed: row.startRequested()
            }
            TimeButton {
                objectName: "windowEnd"
                width: (parent.width - remove.width - 20) / 2
                label: L10n.s.blockingEnd
                time: row.window.end || ""
                tooltip: L10n.s.blockingEndTip
                semantics: row.window.endSemantics || ""
                onPressed: row.endRequested()
            }
            KitIconButton {
                id: remove
                objectName: "windowRemove"
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.trash2
                glyphSize: 20
                glyphColor: row.theme.colors.critical
                tooltip: L10n.s.blockingRemoveWindowTip
                pressAction: () => row.removeRequested()
            }
        }
        Row {
            spacing: 6
            KitIcon {
                visible: row.window.crosses === true
                glyph: Icons.moon
                size: 16
                color: row.theme.colors.caution
            }
            KitText {
                objectName: "windowRange"
                text: row.window.range || ""
                textStyle: row.theme.text.bodySmall.withColor(row.window.crosses === true
                                                              ? row.theme.colors.caution
                                                              : row.theme.colors.textMuted)
            }
        }
    }
}
