import QtQuick
import Murvello

// Extra minutes on something a child device's parental rules block: the minute
// pills, then one row per grantable target; tapping a row sends the grant.
// Closes with a snack message on success; stays open with the error otherwise.
KitBottomSheet {
    id: sheet
    objectName: "grantTimeSheet"
    property var port: null
    // Shows the success message (the screen's snack bar).
    property var messenger: null
    readonly property alias viewModel: vm

    function openFor(deviceId, target, minutes) {
        vm.open(deviceId, target === undefined ? null : target, minutes || 0)
        open()
    }

    title: L10n.s.grantTimeTitle
    surfaceColor: theme.colors.surface
    height: Math.min(maxHeight, body.implicitHeight + 48)
    sheetModel: vm

    GrantTimeViewModel {
        id: vm
        port: sheet.port
        onReleased: (message) => {
            sheet.close()
            if (sheet.messenger) sheet.messenger.show(message)
        }
    }

    contentItem: Flickable {
        id: flick
        contentHeight: body.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: body
            x: 24
            y: 28
            width: flick.width - 48
            spacing: 16

            Column {
                width: parent.width
                spacing: 4
                KitText {
                    objectName: "grantTimeTitle"
                    width: parent.width
                    text: L10n.s.grantTimeTitle
                    textStyle: sheet.theme.text.headlineSmall
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.Heading
                }
                KitText {
                    width: parent.width
                    text: L10n.s.grantTimeSubtitle
                    wrapMode: Text.WordWrap
                    textStyle: sheet.theme.text.bodySmall.withColor(sheet.theme.colors.textMuted)
                }
            }

            Flow {
                id: pills
                width: parent.width
                spacing: 8
                Repeater {
                    model: vm.options
                    ChoicePill {
                        objectName: "grantTimePill" + model.minutes
                        label: model.label
                        selected: model.selected
                        group: pills
                        tapAction: vm.busy ? null : (() => vm.select(model.minutes))
                    }
                }
            }

            StatusCard {
                objectName: "grantTimeError"
                visible: vm.errorText !== ""
                width: parent.width
                tone: "caution"
                icon: Icons.info
                title: L10n.s.grantTimeErrorTitle
                body: vm.errorText
            }

            SkeletonList { visible: vm.targetsState === GrantTimeViewModel.TargetsLoading; width: parent.width; count: 3 }
            LoadFailure {
                visible: vm.targetsState === GrantTimeViewModel.TargetsFailure
                width: parent.width
                storageFault: true
            }
            KitText {
                objectName: "grantTimeEmpty"
                visible: vm.targetsState === GrantTimeViewModel.TargetsEmpty
                width: parent.width
                text: L10n.s.grantTimeEmpty
                wrapMode: Text.WordWrap
                textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.textMuted)
            }
            Column {
                visible: vm.targetsState === GrantTimeViewModel.TargetsList
                width: parent.width
                spacing: 8
                Repeater {
                    model: vm.targetsState === GrantTimeViewModel.TargetsList ? vm.rows : []
                    delegate: Rectangle {
                        width: body.width
                        height: row.implicitHeight
                        radius: 16
                        color: model.selected ? sheet.theme.withAlpha(sheet.theme.colors.brand, 0.08) : "transparent"
                        border.width: 1
                        border.color: model.selected ? sheet.theme.colors.brand : sheet.theme.colors.border
                        MenuRow {
                            id: row
                            objectName: "grantTimeRow" + index
                            width: parent.width
                            enabled: !vm.busy
                            icon: model.kind === GrantTimeViewModel.TargetApp ? Icons.layers
                                  : model.kind === GrantTimeViewModel.TargetSite ? Icons.globe : Icons.shapes
                            title: model.label
                            trailing: KitIcon {
                                visible: model.selected
                                glyph: Icons.check
                                size: 18
                                color: sheet.theme.colors.brand
                            }
                            tapAction: () => vm.release(index)
                        }
                    }
                }
            }
            Item { width: 1; height: 8 }
        }
    }
}
