import QtQuick
import Murvello

// One enforcement permission: what it is for, whether it is granted, and a button
// to grant it when it is not. `permission` and `permissionState` are the names of
// EnforcementPermission and PermissionState values.
Item {
    id: tile
    property var theme: Design.theme
    property string permission: "windowsService"
    property string permissionState: "denied"
    property var grantAction: null
    // Adult text styles even under a kid theme: these pieces look the same on every screen.
    readonly property var adult: theme.kid ? (theme.dark ? Design.darkTheme : Design.light) : theme

    readonly property var presentation: ProtectionCards.permissionTile(permission, permissionState, L10n.localeName)
    readonly property color stateColor: presentation.stateColor === "positive" ? theme.colors.positive
                                      : presentation.stateColor === "caution" ? theme.colors.caution
                                      : theme.colors.textBody
    readonly property bool hasAction: (presentation.actionLabel || "").length > 0

    implicitWidth: 360
    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: presentation.name || ""
    Accessible.description: presentation.stateLabel || ""

    KitIcon {
        id: glyph
        objectName: "permissionIcon"
        glyph: tile.presentation.icon || ""
        size: 24
        color: tile.theme.colors.textBody
    }

    Column {
        id: column
        x: glyph.width + 12
        width: tile.width - x
        spacing: 4
        KitText {
            objectName: "permissionName"
            width: parent.width
            text: tile.presentation.name || ""
            wrapMode: Text.Wrap
            textStyle: tile.adult.text.titleSmall
        }
        KitText {
            objectName: "permissionPurpose"
            width: parent.width
            text: tile.presentation.purpose || ""
            wrapMode: Text.Wrap
            textStyle: tile.adult.text.bodySmall.withColor(tile.theme.colors.textBody)
        }
        Row {
            spacing: 6
            width: parent.width
            KitIcon {
                objectName: "permissionStateIcon"
                anchors.verticalCenter: parent.verticalCenter
                glyph: tile.presentation.stateIcon || ""
                size: 16
                color: tile.stateColor
            }
            KitText {
                objectName: "permissionStateLabel"
                width: parent.width - 22
                anchors.verticalCenter: parent.verticalCenter
                text: tile.presentation.stateLabel || ""
                wrapMode: Text.Wrap
                textStyle: tile.adult.text.labelSmall.withColor(tile.stateColor)
            }
        }
        PulseTextAction {
            objectName: "permissionAction"
            theme: tile.adult
            visible: tile.hasAction
            width: implicitWidth
            label: tile.presentation.actionLabel || ""
            color: tile.theme.colors.brand
            pressAction: tile.hasAction && tile.grantAction ? function() { tile.grantAction() } : null
        }
    }
}
