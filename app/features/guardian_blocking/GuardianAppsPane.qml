import QtQuick
import Murvello

// The Apps tab of an Android child: the apps its device reported with
// today's usage, a block switch each; a tap opens the app sheet.
Item {
    id: pane
    property var theme: Design.theme
    property var port: null
    property var services: null
    property var subject: null
    property var messenger: null
    readonly property alias viewModel: vm
    readonly property alias sheet: sheet

    GuardianAppsPaneViewModel {
        id: vm
        port: pane.port
        services: pane.services
        subject: pane.subject
        messenger: pane.messenger
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            x: 20
            width: flick.width - 40
            spacing: 0
            Item { width: 1; height: 12 }
            SkeletonList { visible: vm.state === GuardianAppsPaneViewModel.Loading; width: parent.width; count: 5 }
            GuardianReadFailure {
                objectName: "guardianAppsFailure"
                visible: vm.state === GuardianAppsPaneViewModel.Failed
                width: parent.width
                kind: vm.failure
                retryAction: function() { vm.retry() }
            }
            StatusCard {
                objectName: "guardianAppsNoList"
                visible: vm.state === GuardianAppsPaneViewModel.NoList
                width: parent.width
                icon: Icons.layers
                title: L10n.s.guardianBlockingNoListTitle
                body: vm.noListBody
            }
            EmptyState {
                objectName: "guardianAppsNothing"
                visible: vm.state === GuardianAppsPaneViewModel.Nothing
                width: parent.width
                icon: Icons.layers
                title: L10n.s.guardianBlockingNothingTitle
                message: vm.nothingBody
            }
            Row {
                visible: vm.state === GuardianAppsPaneViewModel.List
                width: parent.width
                height: 28
                MonoKicker { id: kicker; objectName: "guardianAppsKicker"; text: vm.kicker }
                Item { width: parent.width - kicker.width - right.width; height: 1 }
                KitText {
                    id: right
                    text: L10n.s.guardianBlockingKickerRight
                    textStyle: pane.theme.text.bodySmall.withColor(pane.theme.colors.textMuted)
                }
            }
            StatusCard {
                objectName: "guardianAppsCollection"
                visible: (vm.state === GuardianAppsPaneViewModel.List || vm.state === GuardianAppsPaneViewModel.NoList) && !vm.collecting && vm.collectionTitle !== ""
                width: parent.width
                tone: vm.collectionTone
                icon: Icons.chartColumn
                title: vm.collectionTitle
                body: vm.collectionBody
            }
            Repeater {
                model: vm.state === GuardianAppsPaneViewModel.List ? vm.rows : []
                delegate: Item {
                    id: appRow
                    required property var model
                    required property int index
                    objectName: "guardian-app-" + appRow.model.identifier
                    width: column.width
                    height: 64
                    PulseDivider { visible: appRow.index > 0; width: parent.width }
                    KitPressArea {
                        anchors.fill: parent
                        onActivated: sheet.openFor(appRow.model.identifier, appRow.model.label)
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        spacing: 12
                        AppLetterAvatar {
                            anchors.verticalCenter: parent.verticalCenter
                            label: appRow.model.label
                            identifier: appRow.model.identifier
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 40 - 12 - toggle.width - 12
                            KitText {
                                width: parent.width
                                text: appRow.model.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textStyle: pane.theme.text.titleSmall
                            }
                            KitText {
                                objectName: "guardianAppDetails"
                                width: parent.width
                                text: appRow.model.details
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                textStyle: pane.theme.text.bodySmall.withColor(
                                    appRow.model.blocked ? pane.theme.colors.brand : pane.theme.colors.textMuted)
                            }
                        }
                        PulseSwitch {
                            id: toggle
                            objectName: "guardianAppSwitch"
                            anchors.verticalCenter: parent.verticalCenter
                            value: appRow.model.blocked
                            semanticsLabel: L10n.s.guardianBlockingSwitch.arg(appRow.model.label)
                            changeAction: (on) => vm.setBlocked(appRow.model.identifier, appRow.model.label, on)
                        }
                    }
                }
            }
            Item { visible: vm.state === GuardianAppsPaneViewModel.List; width: 1; height: 12 }
            BlockingNote {
                visible: vm.state === GuardianAppsPaneViewModel.List
                width: parent.width
                text: vm.listNote
            }
        }
    }

    AppSheet {
        id: sheet
        objectName: "guardianAppSheet"
        services: pane.services
        subject: pane.subject
    }
}
