import QtQuick
import Murvello

// One device of the family, from the route "/family/device/:id": its status,
// the sets assigned to it, its parental set, its tamper records and its
// revocation. Decisions live in DeviceDetailViewModel.
AppScaffold {
    id: screen
    objectName: "deviceDetailScreen"
    property var port: AppContext.guardianPort
    property var routePage: null
    property string deviceId: routePage && routePage.params && routePage.params.id !== undefined
                              ? String(routePage.params.id) : ""
    readonly property alias viewModel: vm
    readonly property var appMessenger: AppContext.blocking ? AppContext.blocking.messenger : null

    router: AppContext.appRouter
    title: vm.title

    DeviceDetailViewModel {
        id: vm
        objectName: "deviceDetailViewModel"
        port: screen.port
        deviceId: screen.deviceId
        messenger: screen.appMessenger ? screen.appMessenger : ownMessenger
        onPinRequested: (requireCurrent) => pinHost.openKind("pin", "qrc:/Murvello/features/pin/PinScreen.qml",
                                                              { hashOnly: true, requireCurrent: requireCurrent })
        // The rules page made with the PIN opens over the PIN page, which
        // closes under it: nothing of this screen takes the focus between.
        onPageRequested: (url, properties) => {
            pageHost.kind = "page"
            pageHost.openOver(pinHost, url, properties)
        }
        onPinSettled: pinHost.release()
        onCloseRequested: if (screen.router && screen.router.canPop) screen.router.pop()
    }
    SnackMessenger { id: ownMessenger }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: body.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: body
            x: (flick.width - width) / 2
            y: 16
            width: Math.min(flick.width - 40, 640)
            spacing: 12

            SkeletonList {
                objectName: "deviceDetailLoading"
                visible: !vm.hasValue && !vm.failed
                width: parent.width
                count: 5
            }
            LoadFailure {
                objectName: "deviceDetailFailed"
                visible: vm.failed
                width: parent.width
                retryAction: function() { vm.retry() }
            }
            LoadFailure {
                objectName: "deviceAccountFailed"
                visible: vm.accountFailed
                width: parent.width
                storageFault: true
                retryAction: function() { vm.retryAccount() }
            }

            StatusCard {
                objectName: "deviceStatusCard"
                visible: vm.hasValue
                width: parent.width
                tone: vm.status.tone || "neutral"
                icon: vm.status.icon || ""
                title: vm.status.title || ""
                body: vm.status.body || ""
                listTitle: vm.status.reasonsTitle || ""
                items: vm.status.reasons || []
                footnote: vm.status.footnote || ""
            }

            Row {
                objectName: "devicePlatformRow"
                visible: vm.hasValue
                spacing: 6
                KitIcon { glyph: vm.platformIcon; size: 16; color: screen.theme.colors.textMuted
                          anchors.verticalCenter: parent.verticalCenter }
                KitText {
                    objectName: "devicePlatform"
                    text: vm.platformLabel
                    textStyle: screen.theme.text.labelMedium.withColor(screen.theme.colors.textBody)
                }
                Item { visible: vm.versionText !== ""; width: 10; height: 1 }
                KitIcon { visible: vm.versionText !== ""; glyph: Icons.layers; size: 16
                          color: screen.theme.colors.textMuted; anchors.verticalCenter: parent.verticalCenter }
                KitText {
                    objectName: "deviceVersion"
                    visible: vm.versionText !== ""
                    text: vm.versionText
                    textStyle: screen.theme.text.labelMedium.withColor(screen.theme.colors.textBody)
                }
            }

            Item { visible: vm.hasValue; width: 1; height: 8 }
            SectionHeader {
                visible: vm.hasValue
                width: parent.width
                title: L10n.s.guardianDeviceAssigned
            }
            EmptyState {
                objectName: "deviceNoSet"
                visible: vm.hasValue && vm.ruleSets.count === 0
                width: parent.width
                compact: true
                icon: Icons.listChecks
                title: L10n.s.guardianDeviceNoSetTitle
                message: L10n.s.guardianDeviceNoSetBody
            }
            Repeater {
                model: vm.ruleSets
                delegate: DeviceRuleSetTile {
                    objectName: "deviceRuleSet_" + model.id
                    width: body.width
                    name: model.name
                    line: model.line
                }
            }

            PulseGhostButton {
                objectName: "deviceCreateRules"
                visible: vm.parentalAction === DeviceDetailViewModel.ParentalCreate
                width: parent.width
                leadingIcon: Icons.shieldUser
                label: L10n.s.guardianDeviceCreate
                pressAction: vm.busy ? null : function() { vm.createParentalRules() }
            }
            PulseGhostButton {
                objectName: "deviceEditRules"
                visible: vm.parentalAction === DeviceDetailViewModel.ParentalEdit
                width: parent.width
                leadingIcon: Icons.shieldUser
                label: L10n.s.guardianDeviceEdit
                pressAction: vm.busy ? null : function() { vm.editParentalRules() }
            }
            SkeletonList {
                objectName: "deviceRulesResolving"
                visible: vm.parentalAction === DeviceDetailViewModel.ParentalResolving
                width: parent.width
                count: 1
            }
            Column {
                visible: vm.parentalAction === DeviceDetailViewModel.ParentalFetchFailed
                width: parent.width
                spacing: 4
                PulseNote {
                    objectName: "deviceFetchFailed"
                    width: parent.width
                    tone: "caution"
                    icon: Icons.cloudOff
                    text: L10n.s.guardianDeviceFetchFailed
                }
                PulseTextAction {
                    objectName: "deviceFetchRetry"
                    label: L10n.s.kitTryAgain
                    pressAction: function() { vm.retryFetch() }
                }
            }

            Item { visible: vm.hasValue; width: 1; height: 8 }
            SectionHeader {
                visible: vm.hasValue
                width: parent.width
                title: L10n.s.guardianDeviceTamperTitle
                subtitle: L10n.s.guardianDeviceTamperSubtitle
            }
            EmptyState {
                objectName: "deviceNoTamper"
                visible: vm.hasValue && vm.tamperRecords.count === 0
                width: parent.width
                compact: true
                icon: Icons.shieldCheck
                title: L10n.s.guardianDeviceNoTamperTitle
                message: L10n.s.guardianDeviceNoTamperBody
            }
            Repeater {
                model: vm.tamperRecords
                delegate: DeviceTamperTile {
                    objectName: "deviceTamper_" + model.id
                    width: body.width
                    record: model.entry
                    markAction: function() { vm.acknowledge(model.id) }
                }
            }

            Item { visible: vm.hasValue; width: 1; height: 8 }
            PulseGhostButton {
                objectName: "deviceRevoke"
                visible: vm.canRevoke
                width: parent.width
                label: L10n.s.guardianDeviceRevokeButton
                foregroundColor: screen.theme.colors.critical
                borderColor: screen.theme.colors.critical
                pressAction: vm.busy ? null : function() { revokeDialog.ask() }
            }
            PulseNote {
                objectName: "deviceRevokedNote"
                visible: vm.revoked
                width: parent.width
                tone: "caution"
                icon: Icons.info
                text: L10n.s.guardianDeviceRevokedNote
            }
        }
    }

    bottomArea: Item {
        height: 84
        PulseDivider { width: parent.width }
        PulsePrimaryButton {
            objectName: "deviceAssign"
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(parent.width - 40, 320)
            label: L10n.s.guardianDeviceAssign
            enabled: vm.canAssign
            pressAction: () => assignSheet.open()
        }
    }

    DeviceAssignSheet {
        id: assignSheet
        objectName: "deviceAssignSheet"
        viewModel: vm
    }

    ConfirmDialog {
        id: revokeDialog
        objectName: "deviceRevokeDialog"
        destructive: true
        icon: Icons.power
        title: vm.revokeTitle
        message: L10n.s.guardianDeviceRevokeBody
        confirmLabel: L10n.s.guardianDeviceRevokeConfirm
        onAnswered: (confirmed) => { if (confirmed) vm.revoke() }
    }

    // The PIN page stays up once answered, until what the answer leads to
    // opens over it or the flow ends.
    DevicePageHost {
        id: pinHost
        objectName: "devicePinHost"
        holdsAnswer: true
        onPageAnswered: (answer) => vm.pinAnswered(answer)
        onAnswered: (kind, answer) => vm.pinAnswered(answer)
    }
    DevicePageHost {
        id: pageHost
        objectName: "devicePageHost"
        onPageFocused: vm.pageShown()
        onAnswered: vm.pageClosed()
    }

    // The window's snack bar shows the messages in the app; this one stands in
    // where the screen runs alone.
    Loader {
        anchors.fill: parent
        active: screen.appMessenger === null
        sourceComponent: Item { KitSnackBar { objectName: "deviceSnackBar"; messenger: ownMessenger } }
    }
}
