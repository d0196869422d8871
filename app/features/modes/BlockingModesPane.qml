import QtQuick
import Murvello

// The Modes tab of the blocking editor for one subject: the create action, one
// card per mode (or the empty state, or placeholder rows while the set is not
// there) and the subject's modes note. Decisions live in ModesPaneViewModel.
Item {
    id: pane
    property var theme: Design.theme
    property var services: null
    property var subject: null
    property var messenger: null
    readonly property alias viewModel: vm

    function openEditor(modeId) {
        const location = vm.editorLocation(modeId)
        if (location === "" || !AppContext.appRouter) return
        pane.creating = modeId === ""
        pane.countBefore = list.count
        pane.madeCard = null
        AppContext.appRouter.push(location)
    }
    // A mode made from here: back from its editor, the focus goes to its new
    // card (its first control), not to the create button.
    property bool creating: false
    property Item madeCard: null
    property int countBefore: 0
    function focusOnReturn() {
        const card = pane.madeCard
        pane.creating = false
        pane.madeCard = null
        if (!card || !card.visible) return false
        list.positionViewAtIndex(card.row, ListView.Contain)
        const first = card.nextItemInFocusChain(true)
        for (let it = first; it; it = it.parent) {
            if (it === card) {
                first.forceActiveFocus(Qt.TabFocusReason)
                return true
            }
        }
        return false
    }

    ModesPaneViewModel {
        id: vm
        services: pane.services
        subject: pane.subject
        messenger: pane.messenger
    }

    ListView {
        id: list
        objectName: "modesList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        spacing: 12
        model: vm.cards

        KitFocusScroller { flickable: list }

        header: Column {
            x: 20
            width: list.width - 40
            Item { width: 1; height: 16 }
            Item {
                width: parent.width
                height: Math.max(kicker.implicitHeight, create.implicitHeight)
                MonoKicker {
                    id: kicker
                    anchors.verticalCenter: parent.verticalCenter
                    text: vm.kicker
                }
                PulseTextAction {
                    id: create
                    objectName: "modesCreate"
                    // Its own size at the edge: the kit's text action spans its parent.
                    width: implicitWidth
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    label: L10n.s.modesCreate
                    pressAction: () => pane.openEditor("")
                }
            }
            Item { width: 1; height: 8 }
            SkeletonList {
                objectName: "modesLoading"
                visible: vm.loading
                width: parent.width
                count: 2
            }
            EmptyState {
                objectName: "modesEmpty"
                visible: vm.empty
                width: parent.width
                compact: true
                icon: Icons.moon
                title: L10n.s.modesEmptyTitle
                message: L10n.s.modesEmptyBody
                actionLabel: L10n.s.modesCreate
                action: () => pane.openEditor("")
            }
            Item { width: 1; height: 4 }
        }

        delegate: ModeCard {
            id: card
            readonly property int row: index
            objectName: "modeCard_" + model.modeId
            Component.onCompleted: if (pane.creating && list.count > pane.countBefore) pane.madeCard = card
            x: 20
            width: list.width - 40
            name: model.name
            summary: model.summary
            enabled_: model.enabled
            switchLabel: model.switchLabel
            avatars: model.avatars
            more: model.more
            switchAction: (value) => vm.setEnabled(model.modeId, value)
            editAction: () => pane.openEditor(model.modeId)
        }

        footer: Column {
            x: 20
            width: list.width - 40
            Item { width: 1; height: 20 }
            BlockingNote {
                objectName: "modesNote"
                visible: vm.note !== ""
                width: parent.width
                text: vm.note
            }
            Item { width: 1; height: 24 }
        }
    }
}
