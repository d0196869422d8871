import QtQuick
import Murvello

// What goes dark: one tickable card per ready-made category.
Column {
    id: step
    // Its name as the step shown.
    readonly property string title: L10n.s.onboardingShieldTitle
    property var viewModel
    property var theme: Design.theme
    // A tick rebuilds the cards; the one that had the focus takes it back, so
    // a keyboard user stays on the card just toggled.
    property string refocusKey: ""
    spacing: 12

    MonoKicker { text: L10n.s.onboardingShieldKicker }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingShieldTitle
              textStyle: step.theme.text.headlineSmall }
    KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingShieldBody
              textStyle: step.theme.text.bodyLarge.withColor(step.theme.colors.textBody) }

    EmptyState {
        objectName: "onboardingShieldEmpty"
        visible: step.viewModel.categoryCards.length === 0
        width: parent.width
        compact: true
        icon: Icons.layers
        title: L10n.s.onboardingShieldTitle
        message: L10n.s.onboardingShieldEmpty
    }
    Repeater {
        model: step.viewModel.categoryCards
        delegate: ChoiceTile {
            objectName: "onboardingCategory_" + modelData.key
            width: step.width
            selected: modelData.ticked
            multiple: true
            semanticsLabel: modelData.semantics
            tapAction: function() {
                step.refocusKey = activeFocus ? modelData.key : ""
                step.viewModel.toggleCategory(modelData.key)
            }
            Component.onCompleted: if (step.refocusKey === modelData.key) { forceActiveFocus(); step.refocusKey = "" }
            Row {
                width: parent.width
                spacing: 14
                GradientBadge { visible: modelData.ticked; size: 40; shape: "rectangle"; icon: modelData.icon }
                Rectangle {
                    visible: !modelData.ticked
                    width: 40; height: 40; radius: 12
                    color: step.theme.colors.surfaceSunken
                    KitIcon { anchors.centerIn: parent; glyph: modelData.icon; size: 20; color: step.theme.colors.textBody }
                }
                Column {
                    width: parent.width - 40 - 14 - 38
                    anchors.verticalCenter: parent.verticalCenter
                    KitText { width: parent.width; text: modelData.name; textStyle: step.theme.text.titleSmall }
                    KitText { visible: modelData.count !== ""; text: modelData.count
                              textStyle: step.theme.text.bodySmall.withColor(step.theme.colors.textMuted) }
                }
                Rectangle {
                    width: 22; height: 22; radius: 6
                    anchors.verticalCenter: parent.verticalCenter
                    color: modelData.ticked ? step.theme.colors.brand : "transparent"
                    border.width: modelData.ticked ? 0 : 2
                    border.color: step.theme.colors.borderStrong
                    Behavior on color { ColorAnimation { duration: 150 } }
                    KitIcon { visible: modelData.ticked; anchors.centerIn: parent; glyph: Icons.check; size: 14
                              color: step.theme.colors.onBrand }
                }
            }
        }
    }
    PulseNote {
        visible: step.viewModel.categoryCards.length > 0
        width: parent.width
        icon: Icons.info
        text: L10n.s.onboardingShieldNote
    }
}
