import QtQuick
import Murvello

// What goes dark: one tickable card per ready-made category.
Column {
    id: step
    // Its name as the step shown.
    readonly property string title: L10n.s.onboardingShieldTitle
    property var viewModel
    property var theme: Design.theme
    spacing: 12

    MonoKicker { text: L10n.s.onboardingShieldKicker }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingShieldTitle
              textStyle: step.theme.text.headlineSmall }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingShieldBody
              textStyle: step.theme.text.bodyLarge.withColor(step.theme.colors.textBody) }

    EmptyState {
        objectName: "onboardingShieldEmpty"
        visible: step.viewModel.categoryCards.count === 0
        width: parent.width
        compact: true
        icon: Icons.layers
        title: L10n.s.onboardingShieldTitle
        message: L10n.s.onboardingShieldEmpty
    }
    Repeater {
        model: step.viewModel.categoryCards
        delegate: ChoiceTile {
            objectName: "onboardingCategory_" + model.key
            width: step.width
            selected: model.ticked
            multiple: true
            semanticsLabel: model.semantics
            tapAction: function() { step.viewModel.toggleCategory(model.key) }
            Row {
                width: parent.width
                spacing: 14
                GradientBadge { visible: model.ticked; size: 40; shape: "rectangle"; icon: model.icon }
                Rectangle {
                    visible: !model.ticked
                    width: 40; height: 40; radius: 12
                    color: step.theme.colors.surfaceSunken
                    KitIcon { anchors.centerIn: parent; glyph: model.icon; size: 20; color: step.theme.colors.textBody }
                }
                Column {
                    width: parent.width - 40 - 14 - 38
                    anchors.verticalCenter: parent.verticalCenter
                    KitText { width: parent.width; text: model.name; textStyle: step.theme.text.titleSmall }
                    KitText { visible: model.count !== ""; text: model.count
                              textStyle: step.theme.text.bodySmall.withColor(step.theme.colors.textMuted) }
                }
                Rectangle {
                    width: 22; height: 22; radius: 6
                    anchors.verticalCenter: parent.verticalCenter
                    color: model.ticked ? step.theme.colors.brand : "transparent"
                    border.width: model.ticked ? 0 : 2
                    border.color: step.theme.colors.borderStrong
                    Behavior on color { ColorAnimation { duration: 150 } }
                    KitIcon { visible: model.ticked; anchors.centerIn: parent; glyph: Icons.check; size: 14
                              color: step.theme.colors.onBrand }
                }
            }
        }
    }
    PulseNote {
        visible: step.viewModel.categoryCards.count > 0
        width: parent.width
        icon: Icons.info
        text: L10n.s.onboardingShieldNote
    }
}
