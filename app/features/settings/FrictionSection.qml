import QtQuick
import Murvello

// The unlock friction of this device's own rule set: a delay with its five
// waiting times, no friction, or the PIN. Changes are announced through
// message(text).
Column {
    id: section
    property var theme: Design.theme
    // The own rule set's controller.
    property var controller: null
    readonly property alias model: vm
    signal message(string text)

    spacing: 10

    FrictionSectionModel {
        id: vm
        controller: section.controller
        onMessage: (text) => section.message(text)
    }

    SectionLabel { text: L10n.s.settingsFrictionLabel }
    PulseNote {
        objectName: "frictionParentalNote"
        visible: vm.parental
        width: parent.width
        tone: "brand"
        icon: String.fromCodePoint(0xE10B)
        text: L10n.s.settingsFrictionParentalNote
    }
    // The delay card; its pills sit over it, outside its own press area.
    Item {
        width: parent.width
        height: delayCard.height
        ChoiceTile {
            id: delayCard
            objectName: "frictionDelayCard"
            width: parent.width
            selected: vm.selectedType === FrictionSectionModel.Delay
            enabled: vm.controlsEnabled
            opacity: enabled ? 1 : 0.6
            semanticsLabel: vm.delaySemantics
            tapAction: vm.controlsEnabled ? function() { vm.chooseDelay() } : null
            implicitHeight: delayContent.implicitHeight + 2 * padding
            Column {
                id: delayContent
                width: delayCard.width - 2 * delayCard.padding
                spacing: 10
                Row {
                    width: parent.width
                    spacing: 12
                    KitIcon {
                        glyph: String.fromCodePoint(0xE1E0)
                        size: 22
                        color: section.theme.colors.brand
                    }
                    Column {
                        width: parent.width - 34 - 32
                        KitText {
                            objectName: "frictionDelayTitle"
                            text: vm.delayTitle
                            textStyle: section.theme.text.titleSmall
                            Accessible.ignored: true
                        }
                        KitText {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: L10n.s.settingsFrictionDelaySubtitle
                            textStyle: section.theme.text.bodySmall.withColor(section.theme.colors.textMuted)
                            Accessible.ignored: true
                        }
                    }
                    KitIcon {
                        visible: delayCard.selected
                        glyph: String.fromCodePoint(0xE06C)
                        size: 20
                        color: section.theme.colors.brand
                    }
                }
                // Room for the pills.
                Item { visible: choices.visible; width: 1; height: choices.height }
            }
        }
        Flow {
            id: choices
            visible: vm.selectedType === FrictionSectionModel.Delay
            x: delayCard.padding
            y: delayCard.height - delayCard.padding - height
            z: 1
            width: delayCard.width - 2 * delayCard.padding
            spacing: 8
            Repeater {
                model: vm.choices
                delegate: ChoicePill {
                    readonly property int seconds: model.seconds
                    objectName: "frictionChoice" + seconds
                    label: model.label
                    selected: model.selected
                    enabled: vm.controlsEnabled
                    tapAction: vm.controlsEnabled ? function() { vm.chooseDelaySeconds(seconds) } : null
                }
            }
        }
    }
    component FrictionChip: ChoiceTile {
        id: chip
        property string label
        property int glyph
        width: (section.width - 10) / 2
        padding: 12
        enabled: vm.controlsEnabled
        opacity: enabled ? 1 : 0.6
        semanticsLabel: label
        implicitHeight: chipRow.implicitHeight + 2 * padding
        Row {
            id: chipRow
            spacing: 8
            KitIcon {
                glyph: String.fromCodePoint(chip.glyph)
                size: 18
                color: chip.selected ? section.theme.colors.brand : section.theme.colors.textMuted
            }
            KitText {
                text: chip.label
                textStyle: section.theme.text.labelLarge
                Accessible.ignored: true
            }
        }
    }
    Row {
        width: parent.width
        spacing: 10
        FrictionChip {
            objectName: "frictionNoneChip"
            label: L10n.s.settingsFrictionNone
            glyph: 0xE140
            selected: vm.selectedType === FrictionSectionModel.NoFriction
            tapAction: vm.controlsEnabled ? function() { vm.chooseNone() } : null
        }
        FrictionChip {
            objectName: "frictionPinChip"
            label: L10n.s.settingsFrictionPin
            glyph: 0xE10B
            selected: vm.selectedType === FrictionSectionModel.Pin
            tapAction: vm.controlsEnabled ? function() { vm.choosePin() } : null
        }
    }
    KitText {
        objectName: "frictionHint"
        visible: text !== ""
        width: parent.width
        wrapMode: Text.WordWrap
        text: vm.hint
        textStyle: section.theme.text.bodySmall.withColor(section.theme.colors.textMuted)
    }
}
