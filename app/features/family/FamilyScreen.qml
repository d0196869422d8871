import QtQuick
import Murvello

// The family: every device of the family with its protection state, the
// members still waiting for their first device, and the ways to create the
// family, invite a dependent and open a device. Every decision is the view model's.
PulseTabScaffold {
    id: screen
    objectName: "familyScreen"
    property var port: AppContext.guardianPort
    property var router: AppContext.appRouter
    property var routePage: null
    readonly property alias viewModel: vm
    // What the page is called where it is pushed (a screen reader's dialog name).
    readonly property string title: L10n.s.familyTitle
    readonly property alias pageHost: pageHost
    readonly property alias snackText: snack.text

    FamilyViewModel {
        id: vm
        port: screen.port
        onPushRequested: (location) => { if (screen.router) screen.router.push(location) }
        onOpenCreateFamily: screen.openCreateFamilyScreen()
        onOpenInvite: screen.openInviteScreen()
    }

    // The create-family page; a created family is confirmed here, and the
    // family id that the creation stores switches the body to the member list.
    function openCreateFamilyScreen() {
        pageHost.openPage("qrc:/Murvello/features/family/CreateFamilyScreen.qml", { port: screen.port })
        pageHost.page.closed.connect(function(created) { if (created) snack.show(L10n.s.familyCreated) })
    }
    function openInviteScreen() {
        pageHost.openPage("qrc:/Murvello/features/family/InviteScreen.qml", { port: screen.port })
    }

    primaryButton: vm.primaryLabel === "" ? null : primaryBar
    Item {
        id: primaryBar
        visible: vm.primaryLabel !== ""
        height: 54 + 32
        PulsePrimaryButton {
            objectName: "familyPrimary"
            x: 20
            y: 16
            width: parent.width - 40
            label: vm.primaryLabel
            pressAction: function() { vm.primary() }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: page.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: page
            width: flick.width
            spacing: 0

            PulseHeader {
                width: parent.width
                title: L10n.s.familyTitle
                // Pushed above the shells: the way back.
                showBack: screen.router ? screen.router.canPop : false
                backAction: function() { if (screen.router) screen.router.pop() }
                subtitle: vm.state === FamilyViewModel.Members ? L10n.s.familySubtitle : ""
                trailing: StatePill {
                    objectName: "familyPinPill"
                    visible: vm.state === FamilyViewModel.Members
                    label: vm.pinLabel
                    tone: vm.pinTone
                    icon: vm.pinOn ? Icons.lock : Icons.lockOpen
                }
            }
            Item { width: 1; height: 16 }

            Column {
                x: 20
                width: Math.min(parent.width - 40, 720)
                spacing: 12

                // No family yet.
                Column {
                    objectName: "familyNoFamily"
                    visible: vm.state === FamilyViewModel.NoFamily
                    width: parent.width
                    spacing: 12
                    EmptyState {
                        objectName: "familyNoFamilyState"
                        width: parent.width
                        icon: String.fromCodePoint(0xE1A4)
                        title: L10n.s.familyNoFamilyTitle
                        message: L10n.s.familyNoFamilyBody
                        actionLabel: L10n.s.familyCreateMine
                        action: function() { vm.createFamily() }
                    }
                    PulseNote {
                        objectName: "familySignedOutNote"
                        visible: !vm.signedIn
                        width: parent.width
                        tone: "neutral"
                        icon: Icons.info
                        text: L10n.s.familyNoFamilySignedOut
                    }
                }

                // The family id, then the members, on their way.
                SkeletonList {
                    objectName: "familyLoading"
                    visible: vm.state === FamilyViewModel.Loading || (vm.state === FamilyViewModel.Members && vm.membersLoading)
                    width: parent.width
                    count: 3
                }
                LoadFailure {
                    objectName: "familyMembersFailed"
                    visible: vm.state === FamilyViewModel.Members && vm.membersFailed
                    width: parent.width
                    retryAction: function() { vm.retryMembers() }
                }
                Column {
                    objectName: "familyMembers"
                    visible: vm.state === FamilyViewModel.Members && !vm.membersLoading && !vm.membersFailed
                    width: parent.width
                    spacing: 12
                    EmptyState {
                        objectName: "familyEmptyList"
                        visible: vm.showEmpty
                        width: parent.width
                        icon: String.fromCodePoint(0xE1A2)
                        title: L10n.s.familyEmptyTitle
                        message: L10n.s.familyEmptyBody
                        actionLabel: L10n.s.familyInviteDependent
                        action: function() { screen.openInviteScreen() }
                    }
                    Repeater {
                        model: vm.deviceCards
                        delegate: FamilyDeviceCard {
                            objectName: "familyDevice_" + model.key
                            width: parent.width
                            card: model.entry
                            openAction: function() { vm.openDevice(model.deviceId) }
                        }
                    }
                    Repeater {
                        model: vm.pendingCards
                        delegate: FamilyPendingCard {
                            objectName: "familyPending_" + model.key
                            width: parent.width
                            card: model.entry
                        }
                    }
                }

                FamilyHowItWorks {
                    objectName: "familyHowItWorks"
                    visible: vm.state === FamilyViewModel.NoFamily || (vm.state === FamilyViewModel.Members && !vm.membersLoading && !vm.membersFailed)
                    width: parent.width
                }
            }
        }
    }

    SettingsPageHost { id: pageHost; objectName: "familyPageHost" }
    SettingsSnackBar { id: snack; objectName: "familySnackBar" }
}
