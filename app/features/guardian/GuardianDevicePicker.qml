import QtQuick
import Murvello

// The sheet that lists every active child device; a tap selects it.
KitBottomSheet {
    id: sheet
    // A list model of device rows (see GuardianDeviceRow), keyed by device.
    property var rows: null
    signal picked(string deviceId)
    title: L10n.s.guardianPickerTitle
    height: Math.min(content.implicitHeight + 56, maxHeight)

    contentItem: Flickable {
        contentHeight: content.implicitHeight
        clip: true
        Column {
            id: content
            x: 20
            y: 28
            width: parent.width - 40
            KitText {
                text: sheet.title
                textStyle: sheet.theme.text.headlineSmall
                Accessible.role: Accessible.Heading
            }
            Item { width: 1; height: 12 }
            Repeater {
                model: sheet.rows
                delegate: GuardianDeviceRow {
                    required property var model
                    required property int index
                    objectName: "guardianPickerRow" + index
                    width: content.width
                    row: model.entry
                    onTapped: sheet.picked(model.id)
                }
            }
        }
    }
}
