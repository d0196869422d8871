import QtQuick
import Murvello

// Who uses this computer: three role cards, the chosen one with its detail.
Column {
    id: step
    // Its name as the step shown.
    readonly property string title: L10n.s.onboardingModeTitle
    property var viewModel
    property var theme: Design.theme
    spacing: 12

    function glyphOf(role) {
        return role === "resp" ? Icons.shieldUser : role === "kid" ? Icons.graduationCap : Icons.userRound
    }

    MonoKicker { text: L10n.s.onboardingModeKicker }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingModeTitle
              textStyle: step.theme.text.headlineSmall }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingModeBody
              textStyle: step.theme.text.bodyLarge.withColor(step.theme.colors.textBody) }

    // The card of the role chosen: what the step gives the focus to.
    readonly property Item firstControl: {
        for (let i = 0; i < cards.count; ++i) {
            const card = cards.itemAt(i)
            if (card && card.selected) return card
        }
        return cards.count > 0 ? cards.itemAt(0) : null
    }
    Repeater {
        id: cards
        model: step.viewModel.roleCards
        delegate: ChoiceTile {
            objectName: "onboardingRole_" + model.role
            width: step.width
            selected: model.selected
            semanticsLabel: model.semantics
            tapAction: function() { step.viewModel.selectRole(model.role) }
            Column {
                width: parent.width
                spacing: 10
                Row {
                    width: parent.width
                    spacing: 14
                    GradientBadge {
                        visible: model.selected
                        size: 44; shape: "rectangle"; icon: step.glyphOf(model.role)
                    }
                    Rectangle {
                        visible: !model.selected
                        width: 44; height: 44; radius: 12
                        color: step.theme.colors.brandSoft
                        KitIcon { anchors.centerIn: parent; glyph: step.glyphOf(model.role); size: 22
                                  color: step.theme.colors.brand }
                    }
                    Column {
                        width: parent.width - 44 - 14 - 40
                        anchors.verticalCenter: parent.verticalCenter
                        KitText { width: parent.width; text: model.title; textStyle: step.theme.text.titleMedium }
                        KitText { width: parent.width; wrapMode: Text.WordWrap; text: model.subtitle
                                  textStyle: step.theme.text.bodyMedium.withColor(step.theme.colors.textMuted) }
                    }
                    Rectangle {
                        width: 24; height: 24; radius: 12
                        anchors.verticalCenter: parent.verticalCenter
                        color: model.selected ? step.theme.colors.brand : "transparent"
                        border.width: model.selected ? 0 : 2
                        border.color: step.theme.colors.borderStrong
                        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutCubic } }
                        KitIcon { visible: model.selected; anchors.centerIn: parent; glyph: Icons.check; size: 16
                                  color: step.theme.colors.onBrand }
                    }
                }
                PulseDivider { visible: model.selected; width: parent.width }
                Row {
                    visible: model.selected
                    width: parent.width
                    spacing: 10
                    KitIcon { glyph: Icons.info; size: 18; color: step.theme.colors.brand }
                    KitText { objectName: "onboardingRoleDetail_" + model.role
                              width: parent.width - 28; wrapMode: Text.WordWrap; text: model.detail
                              textStyle: step.theme.text.bodyMedium }
                }
                Row {
                    visible: model.selected && model.stepsLine !== ""
                    width: parent.width
                    spacing: 10
                    KitIcon { glyph: Icons.clock; size: 18; color: step.theme.colors.brand }
                    KitText { objectName: "onboardingStepsLine"
                              width: parent.width - 28; text: model.stepsLine
                              textStyle: step.theme.text.bodyMedium }
                }
            }
        }
    }
    Row {
        spacing: 8
        KitIcon { glyph: Icons.info; size: 16; color: step.theme.colors.textMuted }
        KitText { text: L10n.s.onboardingModeFootnote
                  textStyle: step.theme.text.bodySmall.withColor(step.theme.colors.textMuted) }
    }
}
