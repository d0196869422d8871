import QtQuick
import Murvello

// The permissions of this device, one tile for each that applies; it follows
// the status while open.
KitBottomSheet {
    id: sheet
    property var model: null
    title: L10n.s.settingsPermissionsSheetTitle
    height: Math.min(maxHeight, content.implicitHeight + 52)

    contentItem: Flickable {
        contentHeight: content.implicitHeight + 52
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            x: 20
            y: 28
            width: parent.width - 40
            spacing: 12
            KitText {
                text: sheet.title
                textStyle: sheet.theme.text.headlineSmall
                Accessible.role: Accessible.Heading
            }
            KitText {
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.settingsPermissionsSheetLine
                textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.textMuted)
            }
            Repeater {
                model: sheet.model ? sheet.model.permissionEntries : null
                delegate: PermissionTile {
                    id: tile
                    width: content.width
                    permission: model.permission
                    permissionState: model.state
                    grantAction: function() { sheet.model.grant(tile.permission) }
                }
            }
        }
    }
}
