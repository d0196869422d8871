import QtQuick
import Murvello

// The Sites tab of the blocking editor for one subject: ready-made categories,
// the address field, my list and the sites note. Decisions live in
// BlockingSitesViewModel.
Item {
    id: pane
    property var theme: Design.theme
    property var services: null
    property var subject: null
    property var messenger: null
    readonly property alias viewModel: vm
    readonly property var field: list.headerItem ? list.headerItem.field : null

    BlockingSitesViewModel {
        id: vm
        services: pane.services
        subject: pane.subject
        messenger: pane.messenger
        onFieldCleared: if (pane.field) pane.field.text = ""
        onFieldRestored: (text) => { if (pane.field && pane.field.text === "") pane.field.text = text }
        onAddedSpoken: (text) => {
            addedSpoken.text = text
            addedSpoken.say()
        }
    }
    KitAnnouncement { id: addedSpoken; follows: false }

    ConfirmDialog {
        id: removeDialog
        objectName: "blockingRemoveDialog"
        property string ruleId
        message: L10n.s.blockingRemoveSiteBody
        confirmLabel: L10n.s.blockingRemove
        icon: Icons.trash2
        onAnswered: (yes) => { if (yes) vm.remove(ruleId) }
    }

    // A list view, not a column: a set of thousands of addresses only builds
    // the rows on screen.
    ListView {
        id: list
        objectName: "blockingSitesList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        model: vm.addresses
        // No current row: the list would hand its first row the focus (a row
        // is no stop of its own) as the first address arrives, taking it from
        // the field where it was typed.
        currentIndex: -1

        KitFocusScroller { flickable: list }

        header: Column {
            id: column
            property alias field: addressField
            x: 20
            width: list.width - 40
            spacing: 0

            Item { width: 1; height: 16 }
            MonoKicker { text: L10n.s.blockingCategoriesHeading }
            Item { width: 1; height: 8 }
            PulseNote {
                icon: Icons.info
                visible: vm.showCategoriesOffNote
                width: parent.width
                tone: "caution"
                text: vm.categoriesOffNote
            }
            StatusCard {
                visible: vm.showNoCatalogCard
                width: parent.width
                title: L10n.s.blockingNoCatalogTitle
                body: L10n.s.blockingNoCatalogBody
            }
            SkeletonList {
                visible: vm.categoriesLoading
                width: parent.width
                count: 4
            }
            LoadFailure {
                objectName: "blockingCategoriesFailed"
                visible: vm.categoriesFailed
                width: parent.width
                storageFault: vm.categoriesFailureKind === BlockingSitesViewModel.CategoriesStorage
                serverFault: vm.categoriesFailureKind === BlockingSitesViewModel.CategoriesServer
                retryAction: vm.categoriesRetry ? () => vm.retryCategories() : null
            }
            EmptyState {
                objectName: "blockingCategoriesEmpty"
                visible: vm.showCategoriesEmpty
                width: parent.width
                compact: true
                icon: Icons.layers
                title: vm.categoriesEmptyTitle
                message: vm.categoriesEmptyBody
            }
            Repeater {
                model: vm.categories
                delegate: Column {
                    width: column.width
                    PulseDivider { visible: index > 0; width: parent.width }
                    CategoryRow {
                        objectName: "blockingCategory_" + model.category
                        width: parent.width
                        name: model.name
                        subtitle: model.subtitle
                        glyph: model.glyph
                        blocked: model.blocked
                        failed: model.failed
                        switchLabel: model.switchLabel
                        interactive: vm.categoriesEnabled
                        onToggled: (value) => vm.setCategoryBlocked(model.category, value)
                        extras: [
                            CreditPill {
                                target: model.creditTarget
                            },
                            SpendButton {
                                objectName: "categorySpend_" + model.category
                                rule: model.spendRule
                                onMessage: (text) => { if (pane.messenger) pane.messenger.show(text) }
                            }
                        ]
                    }
                    KitOutlinedButton {
                        objectName: "categoryRetry_" + model.category
                        visible: model.failed
                        glyph: Icons.refreshCw
                        label: L10n.s.kitTryAgain
                        pressAction: () => vm.retryLists()
                    }
                    Item { visible: model.failed; width: 1; height: 8 }
                }
            }

            Item { width: 1; height: 24 }
            MonoKicker { text: L10n.s.blockingAddressHeading }
            Item { width: 1; height: 8 }
            PulseNote {
                icon: Icons.info
                visible: vm.showSitesOffNote
                width: parent.width
                tone: "caution"
                objectName: "blockingSitesOffNote"
                text: vm.sitesOffNote
            }
            Row {
                width: parent.width
                spacing: 12
                LabeledTextField {
                    id: addressField
                    objectName: "blockingAddressField"
                    width: parent.width - addButton.width - 12
                    label: L10n.s.blockingAddressLabel
                    hint: L10n.s.blockingAddressHint
                    helpText: L10n.s.blockingAddressHelp
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    enabled: vm.sitesEnabled
                    errorText: vm.errorText
                    onChanged: vm.clearError()
                    onSubmitted: (text) => { if (vm.sitesEnabled) vm.add(text) }
                }
                PulsePrimaryButton {
                    id: addButton
                    objectName: "blockingAddButton"
                    width: 140
                    label: L10n.s.blockingAdd
                    busy: vm.busy
                    pressAction: vm.sitesEnabled ? () => vm.add(addressField.text) : null
                }
            }

            Item { width: 1; height: 24 }
            Item {
                width: parent.width
                height: listKicker.implicitHeight
                MonoKicker { id: listKicker; text: L10n.s.blockingMyList }
                MonoKicker {
                    objectName: "blockingAddressCount"
                    anchors.right: parent.right
                    text: vm.countText
                }
            }
            Item { width: 1; height: 4 }
        }

        delegate: Column {
            x: 20
            width: list.width - 40
            PulseDivider { visible: index > 0; width: parent.width }
            AddressRow {
                objectName: "blockingAddress_" + model.host
                width: parent.width
                host: model.host
                exact: model.exact
                removeTip: model.removeTip
                extras: [
                    // Another device's set has neither: credits open this device only.
                    CreditPill {
                        target: model.creditTarget
                    },
                    SpendButton {
                        objectName: "addressSpend_" + model.host
                        rule: model.spendRule
                        onMessage: (text) => { if (pane.messenger) pane.messenger.show(text) }
                    }
                ]
                onRemoveRequested: {
                    removeDialog.ruleId = model.ruleId
                    removeDialog.title = model.removeTitle
                    removeDialog.ask()
                }
            }
        }

        footer: Column {
            x: 20
            width: list.width - 40
            KitText {
                objectName: "blockingMyListEmpty"
                visible: vm.myListEmpty
                width: parent.width
                topPadding: 12
                bottomPadding: 12
                text: L10n.s.blockingMyListEmpty
                textStyle: pane.theme.text.bodyMedium.withColor(pane.theme.colors.textMuted)
            }
            Item { width: 1; height: 20 }
            BlockingNote {
                objectName: "blockingSitesNote"
                visible: vm.sitesNote !== ""
                width: parent.width
                text: vm.sitesNote
            }
            Item { width: 1; height: 24 }
        }
    }
}
