import QtQuick
import Murvello

// The identifier editor: a field and "Block", the set's app rules with a
// remove button each, then the rules written for other platforms. A tap on an
// own-platform rule reports ruleTapped when tapAction is set.
Item {
    id: editor
    property var theme: Design.theme
    property var services: null
    property var subject: null
    property var messenger: null
    property var tapAction: null
    readonly property alias viewModel: vm
    readonly property alias field: identifierField

    AppsEditorViewModel {
        id: vm
        services: editor.services
        subject: editor.subject
        messenger: editor.messenger
        onFieldCleared: identifierField.text = ""
        onFieldRestored: (text) => { if (identifierField.text === "") identifierField.text = text }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        KitFocusScroller { flickable: flick }

        Column {
            id: column
            x: 20
            width: flick.width - 40
            spacing: 0

            Item { width: 1; height: 16 }
            PulseNote {
                icon: Icons.info
                objectName: "appsOffNote"
                visible: vm.showAppsOffNote
                width: parent.width
                tone: "caution"
                text: L10n.s.blockingAppsOff
            }
            Item { visible: vm.showAppsOffNote; width: 1; height: 8 }
            PulseNote {
                icon: Icons.info
                objectName: "appsEditorNote"
                width: parent.width
                tone: "brand"
                text: vm.note
            }
            Item { width: 1; height: 16 }
            Row {
                width: parent.width
                spacing: 12
                LabeledTextField {
                    id: identifierField
                    objectName: "appsIdentifierField"
                    width: parent.width - blockButton.width - 12
                    hint: vm.hint
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    onSubmitted: (text) => vm.add(text)
                }
                PulsePrimaryButton {
                    id: blockButton
                    objectName: "appsBlockButton"
                    width: 140
                    label: L10n.s.blockingBlock
                    busy: vm.busy
                    pressAction: () => vm.add(identifierField.text)
                }
            }
            Item { width: 1; height: 16 }
            Repeater {
                model: vm.rules
                delegate: Column {
                    width: column.width
                    PulseDivider { visible: index > 0; width: parent.width }
                    AppRuleRow {
                        objectName: "appRule_" + model.identifier
                        width: parent.width
                        title: model.title
                        subtitle: model.subtitle
                        tappable: editor.tapAction !== null
                        // Another device's set has neither: credits open this device only.
                        extras: [
                            CreditPill {
                                target: model.creditTarget
                            },
                            SpendButton {
                                objectName: "appSpend_" + model.identifier
                                rule: model.spendRule
                                onMessage: (text) => { if (editor.messenger) editor.messenger.show(text) }
                            }
                        ]
                        onTapped: editor.tapAction(model.identifier, model.title)
                        onRemoveRequested: vm.removeApp(model.identifier, model.platform)
                    }
                }
            }
            Item { visible: vm.foreignRules.count > 0; width: 1; height: 20 }
            SectionLabel {
                visible: vm.foreignRules.count > 0
                text: L10n.s.blockingOtherPlatformRules
            }
            Repeater {
                model: vm.foreignRules
                delegate: Column {
                    width: column.width
                    PulseDivider { visible: index > 0; width: parent.width }
                    AppRuleRow {
                        objectName: "foreignRule_" + model.identifier
                        width: parent.width
                        title: model.title
                        subtitle: model.subtitle
                        otherPlatform: true
                        platformLabel: model.platformLabel
                        onRemoveRequested: vm.removeRule(model.ruleId)
                    }
                }
            }
        }
    }
}
