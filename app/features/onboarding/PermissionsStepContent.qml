import QtQuick
import Murvello

// What the blocking needs: a summary, the essential and recommended groups
// with a grant button per missing permission, the privacy note and, when the
// enforcement side has limits, a note that opens them.
Column {
    id: step
    // Its name as the step shown.
    readonly property string title: L10n.s.permissionsTitle
    property var viewModel
    property var theme: Design.theme
    spacing: 12

    MonoKicker { text: L10n.s.permissionsKicker }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.permissionsTitle
              textStyle: step.theme.text.headlineSmall }

    PulseWashCard {
        width: parent.width
        Column {
            width: parent.width
            spacing: 10
            Item {
                width: parent.width
                height: granted.implicitHeight
                KitText { id: granted; objectName: "permissionsGranted"; text: step.viewModel.grantedText
                          textStyle: step.theme.text.titleSmall }
                KitText { anchors.right: parent.right; text: step.viewModel.essentialCountText
                          textStyle: step.theme.text.bodySmall.withColor(step.theme.colors.brand) }
            }
            PulseProgressBar { width: parent.width; value: step.viewModel.grantedProgress
                               semanticsLabel: step.viewModel.grantedSemantics }
        }
    }

    component Group: Column {
        id: group
        property string label
        property QtObject rows: null
        visible: !!rows && rows.count > 0
        width: step.width
        spacing: 0
        Row {
            width: parent.width
            spacing: 8
            MonoKicker { id: kicker; text: group.label }
            PulseDivider { width: parent.width - kicker.width - 8; anchors.verticalCenter: kicker.verticalCenter }
        }
        Repeater {
            model: group.rows
            delegate: Column {
                width: group.width
                PulseDivider { visible: index > 0; width: parent.width }
                Item {
                    objectName: "permissionRow_" + model.permission
                    width: parent.width
                    height: Math.max(56, texts.implicitHeight + 16)
                    Accessible.role: model.tappable ? Accessible.Button : Accessible.StaticText
                    Accessible.name: model.semantics
                    Accessible.description: model.stateLabel
                    Rectangle {
                        id: tile
                        width: 40; height: 40; radius: 10
                        anchors.verticalCenter: parent.verticalCenter
                        color: model.granted ? step.theme.colors.positiveSoft : step.theme.colors.brandSoft
                        KitIcon { anchors.centerIn: parent; glyph: Icons.shield; size: 20
                                  color: model.granted ? step.theme.colors.positive : step.theme.colors.brand }
                    }
                    Column {
                        id: texts
                        anchors { left: tile.right; leftMargin: 12; right: trailing.left; rightMargin: 12
                                  verticalCenter: parent.verticalCenter }
                        KitText { width: parent.width; text: model.name; textStyle: step.theme.text.titleSmall }
                        KitText { width: parent.width; wrapMode: Text.WordWrap; text: model.purpose
                                  textStyle: step.theme.text.bodySmall.withColor(step.theme.colors.textMuted) }
                    }
                    Item {
                        id: trailing
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        width: model.granted ? onRow.width : grantButton.width
                        height: 36
                        Row {
                            id: onRow
                            visible: model.granted
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            KitIcon { glyph: Icons.circleCheck; size: 18; color: step.theme.colors.positive }
                            KitText { text: L10n.s.permissionsOn
                                      textStyle: step.theme.text.labelLarge.withColor(step.theme.colors.positive) }
                        }
                        KitFilledButton {
                            id: grantButton
                            objectName: "permissionGrant_" + model.permission
                            visible: !model.granted
                            anchors.verticalCenter: parent.verticalCenter
                            label: model.buttonLabel
                            enabled: model.tappable
                            pressAction: function() { step.viewModel.grant(model.permission) }
                        }
                    }
                }
            }
        }
    }

    Group { objectName: "permissionsEssentialGroup"; label: L10n.s.permissionsEssential; rows: step.viewModel.essentialRows }
    Item { visible: step.viewModel.essentialRows.count > 0 && step.viewModel.recommendedRows.count > 0
           width: 1; height: 12 }
    Group { label: L10n.s.permissionsRecommended; rows: step.viewModel.recommendedRows }

    PulseNote { width: parent.width; icon: Icons.info; text: L10n.s.permissionsPrivacy }
    PulseNote {
        id: limitsNote
        objectName: "permissionsLimitsNote"
        visible: step.viewModel.limitationNote !== ""
        width: parent.width
        tone: "caution"
        icon: Icons.clockAlert
        text: step.viewModel.limitationNote + " " + L10n.s.permissionsSeeLimits
        // A tappable card: a button the keyboard reaches, with its ring.
        tapAction: function() { limitsSheet.open() }
    }
    PermissionsLimitationsSheet {
        id: limitsSheet
        objectName: "permissionsLimitsSheet"
        lines: step.viewModel.limitations
    }
}
