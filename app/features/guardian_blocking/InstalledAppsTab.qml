import QtQuick
import Murvello

// The apps tab of a set written for this computer's platform: this computer's
// installed apps with a search field and a block switch each; a blocked app
// offers "Set hours", reported through hoursRequested.
Item {
    id: tab
    property var theme: Design.theme
    property var services: null
    property var subject: null
    readonly property alias viewModel: vm
    signal hoursRequested(string ruleId)

    InstalledAppsTabViewModel {
        id: vm
        services: tab.services
        subject: tab.subject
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
            Item { width: 1; height: 16 }
            Row {
                width: parent.width
                spacing: 8
                LabeledTextField {
                    id: search
                    objectName: "installedAppsSearch"
                    width: parent.width - (clear.visible ? clear.width + 8 : 0)
                    hint: L10n.s.blockingSearchApp
                    text: vm.query
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    onTextChanged: vm.setQuery(text)
                }
                KitIconButton {
                    id: clear
                    objectName: "installedAppsClear"
                    visible: vm.query !== ""
                    glyph: Icons.circleMinus
                    tooltip: L10n.s.blockingClearSearch
                    pressAction: () => { search.text = ""; vm.setQuery("") }
                }
            }
            Item { width: 1; height: 12 }
            SkeletonList {
                visible: vm.state === InstalledAppsTabViewModel.Loading
                width: parent.width
                count: 6
                label: L10n.s.blockingReadingApps
            }
            LoadFailure {
                visible: vm.state === InstalledAppsTabViewModel.Failed
                width: parent.width
                retryAction: () => vm.retry()
            }
            EmptyState {
                objectName: "installedAppsEmpty"
                visible: vm.state === InstalledAppsTabViewModel.Empty || vm.state === InstalledAppsTabViewModel.NoMatch
                width: parent.width
                icon: Icons.layers
                title: vm.state === InstalledAppsTabViewModel.NoMatch ? L10n.s.blockingNothingMatching.arg(vm.query)
                                              : L10n.s.blockingNoAppsTitle
                message: vm.state === InstalledAppsTabViewModel.NoMatch ? L10n.s.blockingNothingMatchingBody : L10n.s.blockingNoAppsBody
                actionLabel: vm.state === InstalledAppsTabViewModel.NoMatch ? L10n.s.blockingClearSearch : ""
                action: vm.state === InstalledAppsTabViewModel.NoMatch ? () => { search.text = ""; vm.setQuery("") } : null
            }
            Repeater {
                model: vm.state === InstalledAppsTabViewModel.List ? vm.rows : []
                delegate: Item {
                    id: appRow
                    required property var model
                    required property int index
                    objectName: "installedApp_" + appRow.model.identifier
                    width: column.width
                    height: 64
                    PulseDivider { visible: appRow.index > 0; width: parent.width }
                    KitPressArea {
                        anchors.fill: parent
                        onActivated: vm.setBlocked(appRow.model.identifier, appRow.model.label, !appRow.model.blocked)
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        spacing: 12
                        AppInitialBadge {
                            anchors.verticalCenter: parent.verticalCenter
                            name: appRow.model.label
                            muted: !appRow.model.blocked
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 40 - 12 - (hours.visible ? hours.width + 12 : 0) - toggle.width - 12
                            KitText {
                                width: parent.width
                                text: appRow.model.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                textStyle: tab.theme.text.titleSmall
                            }
                            KitText {
                                objectName: "installedAppSubtitle"
                                width: parent.width
                                text: appRow.model.subtitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                textStyle: tab.theme.text.bodySmall.withColor(tab.theme.colors.textMuted)
                            }
                        }
                        KitIconButton {
                            id: hours
                            objectName: "installedAppHours"
                            visible: appRow.model.blocked
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: Icons.clock
                            tooltip: L10n.s.blockingSetHours
                            pressAction: () => tab.hoursRequested(appRow.model.ruleId)
                        }
                        PulseSwitch {
                            id: toggle
                            objectName: "installedAppSwitch"
                            anchors.verticalCenter: parent.verticalCenter
                            value: appRow.model.blocked
                            semanticsLabel: L10n.s.blockingBlockApp.arg(appRow.model.label)
                            changeAction: (on) => vm.setBlocked(appRow.model.identifier, appRow.model.label, on)
                        }
                    }
                }
            }
        }
    }
}
