import QtQuick
import Murvello

// The sheet about one app: block all day, the daily limit pills, today's use,
// the subject's usage note and the outcome of the last change.
KitBottomSheet {
    id: sheet
    property var services: null
    property var subject: null
    readonly property alias viewModel: vm
    title: vm.label

    function openFor(identifier, label) {
        vm.identifier = identifier
        vm.label = label
        vm.secondsToday = -1
        open()
    }
    sheetModel: vm

    AppSheetViewModel {
        id: vm
        services: sheet.services
        subject: sheet.subject
    }

    height: Math.min(content.implicitHeight + 48, maxHeight)

    contentItem: Flickable {
        contentHeight: content.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 14

            Row {
                spacing: 14
                width: parent.width
                AppLetterAvatar {
                    label: vm.label
                    identifier: vm.identifier
                    size: 48
                }
                Column {
                    width: parent.width - 62
                    anchors.verticalCenter: parent.verticalCenter
                    KitText {
                        objectName: "appSheetTitle"
                        width: parent.width
                        text: vm.label
                        textFormat: Text.PlainText
                        textStyle: sheet.theme.text.titleLarge
                    }
                    KitText {
                        visible: vm.categoryLabel !== ""
                        text: vm.categoryLabel
                        textStyle: sheet.theme.text.bodySmall.withColor(sheet.theme.colors.textMuted)
                    }
                }
            }
            Item {
                width: parent.width
                height: Math.max(48, blockTexts.implicitHeight)
                Column {
                    id: blockTexts
                    anchors.left: parent.left
                    anchors.right: blockSwitch.left
                    anchors.verticalCenter: parent.verticalCenter
                    KitText { text: L10n.s.blockingSheetBlockTitle; textStyle: sheet.theme.text.titleSmall }
                    KitText {
                        text: L10n.s.blockingSheetBlockBody
                        textStyle: sheet.theme.text.bodySmall.withColor(sheet.theme.colors.textMuted)
                    }
                }
                PulseSwitch {
                    id: blockSwitch
                    objectName: "appSheetSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    value: vm.blocked
                    semanticsLabel: vm.switchLabel
                    changeAction: vm.switchEnabled ? (value) => vm.setBlocked(value) : null
                }
            }
            MonoKicker { text: L10n.s.blockingDailyLimit }
            Flow {
                objectName: "appSheetLimits"
                width: parent.width
                spacing: 8
                opacity: vm.limitsEnabled ? 1 : 0.5
                Repeater {
                    model: vm.limitPills
                    delegate: ChoicePill {
                        required property var model
                        required property int index
                        objectName: "appSheetLimit" + index
                        label: model.label
                        selected: model.selected
                        tapAction: vm.limitsEnabled ? () => vm.chooseLimit(index) : null
                    }
                }
            }
            PulseNote {
                icon: Icons.info
                objectName: "appSheetLimitNote"
                visible: vm.limitNote !== ""
                width: parent.width
                text: vm.limitNote
            }
            KitText {
                objectName: "appSheetUsedToday"
                text: vm.usedToday
                textStyle: sheet.theme.text.bodyMedium
            }
            Loader {
                width: parent.width
                source: vm.usageNote
                // A note made of the subject's texts reads them from the subject.
                onLoaded: if (item.hasOwnProperty("subject")) item.subject = Qt.binding(() => sheet.subject)
            }
            KitText {
                objectName: "appSheetSaved"
                Accessible.ignored: true
                KitAnnouncement { text: parent.text }
                visible: vm.savedLine !== ""
                width: parent.width
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: vm.savedLine
                textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.positive)
            }
            KitText {
                objectName: "appSheetFailed"
                Accessible.ignored: true
                KitAnnouncement { text: parent.text }
                visible: vm.failed
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.blockingSaveFailed
                textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.caution)
            }
        }
    }
}
