import QtQuick
import Murvello

// Usage access on the kid home: a permission tile while it is missing, a note
// while the consent no longer covers who sees the data, else nothing. Its
// action goes through the app's permission requests (the disclosure first).
// Needs the app context's `kidUsagePort` and `permissionRequests`.
Column {
    id: row
    objectName: "kidUsageAccessRow"
    property var theme: Design.theme
    property var port: AppContext.kidUsagePort
    property var requests: AppContext.permissionRequests
    readonly property alias viewModel: vm
    readonly property var toneColors: theme.noteTone("brand")

    // Hidden, it takes no space; shown, the page's spacing follows it.
    visible: vm.kind !== KidUsageRowViewModel.Hidden

    function openDisclosure() { if (row.requests) row.requests.request("usageStats") }

    KidUsageRowViewModel {
        id: vm
        port: row.port
    }

    PulseCard {
        objectName: "kidUsageNote"
        visible: vm.kind === KidUsageRowViewModel.Note
        width: parent.width
        radius: 16
        color: row.toneColors.fill
        borderColor: row.toneColors.border
        Row {
            width: parent.width
            spacing: 12
            KitIcon { glyph: Icons.eye; size: 20; color: row.toneColors.icon }
            Column {
                width: parent.width - 32
                spacing: 4
                KitText {
                    width: parent.width
                    text: L10n.s.kidUsageTitle
                    textStyle: row.theme.text.titleSmall
                    wrapMode: Text.Wrap
                }
                KitText {
                    width: parent.width
                    text: L10n.s.kidUsageBody
                    textStyle: row.theme.text.bodySmall
                    wrapMode: Text.Wrap
                }
                PulseTextAction {
                    objectName: "kidUsageSee"
                    label: L10n.s.kidUsageSee
                    pressAction: () => row.openDisclosure()
                }
            }
        }
    }

    PulseCard {
        objectName: "kidUsageTileCard"
        visible: vm.kind === KidUsageRowViewModel.Tile
        width: parent.width
        PermissionTile {
            objectName: "kidUsageTile"
            width: parent.width
            permission: "usageStats"
            permissionState: vm.permissionState
            grantAction: () => row.openDisclosure()
        }
    }
}
