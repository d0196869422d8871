import QtQuick
import Murvello

// The guardian's Profile tab: who is signed in, the children's devices and
// those still waiting for their first connection, adding a device, the
// account, a suggestion, the theme and the update card.
PulseTabScaffold {
    id: screen
    objectName: "guardianProfileScreen"
    property var port: AppContext.guardianPort
    property var settings: AppContext.settingsPort
    property var router: AppContext.appRouter
    property var routePage: null
    readonly property alias viewModel: vm
    readonly property alias pageHost: pageHost
    readonly property alias feedbackSheet: feedback
    readonly property var pairSheet: pairLoader.item
    // The sign-in page this screen opened is still on the way.
    property bool waitingForSignIn: false

    GuardianProfileViewModel {
        id: vm
        port: screen.port
        settings: screen.settings
        onPushRequested: (location) => {
            if (!screen.router) return
            if (location === "/auth/sign-in") screen.waitingForSignIn = true
            screen.router.push(location)
        }
        onOpenCreateFamily: {
            pageHost.openPage("qrc:/Murvello/features/family/CreateFamilyScreen.qml", { port: screen.port })
            pageHost.page.closed.connect(function(created) { vm.createFamilyClosed(created) })
        }
        onOpenPairSheet: {
            pairLoader.active = true
            pairLoader.item.open()
        }
        onOpenFeedback: feedback.open()
    }
    // The flows go on once the sign-in route has closed.
    Connections {
        target: screen.router
        enabled: screen.waitingForSignIn
        function onLocationChanged() {
            if (screen.router.location.startsWith("/auth/")) return
            screen.waitingForSignIn = false
            vm.signInClosed()
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: page.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: page
            x: 20
            y: 28
            width: Math.min(flick.width - 40, 720)
            spacing: 12

            // Header.
            GradientBadge {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 72
                Accessible.ignored: true
                KitText {
                    objectName: "guardianProfileBadge"
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: vm.badge
                    textStyle: screen.theme.text.headlineMedium.withColor(screen.theme.colors.onBrand)
                }
            }
            KitText {
                objectName: "guardianProfileName"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: vm.headerName
                textStyle: screen.theme.text.headlineSmall
            }
            KitText {
                objectName: "guardianProfileEmail"
                visible: vm.email !== ""
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: vm.email
                textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
            }
            StatePill {
                objectName: "guardianProfilePill"
                anchors.horizontalCenter: parent.horizontalCenter
                label: L10n.s.familyProfileGuardian
                tone: "brand"
                icon: Icons.shieldUser
            }
            Item { width: 1; height: 8 }

            MonoKicker { objectName: "guardianProfileCount"; text: vm.countLabel }

            // The children's devices, those waiting, and the add row.
            PulseCard {
                width: parent.width
                padding: 0
                Column {
                    width: parent.width
                    SkeletonList {
                        visible: vm.devicesLoading
                        x: 16
                        width: parent.width - 32
                        count: 2
                    }
                    LoadFailure {
                        objectName: "guardianProfileDevicesFailed"
                        visible: vm.devicesFailed
                        x: 16
                        width: parent.width - 32
                        retryAction: function() { vm.retryDevices() }
                    }
                    Column {
                        visible: !vm.devicesLoading && !vm.devicesFailed
                        width: parent.width
                        Repeater {
                            model: vm.deviceRows
                            delegate: Column {
                                width: parent.width
                                GuardianDeviceRow {
                                    objectName: "guardianProfileDevice_" + model.id
                                    x: 16
                                    width: parent.width - 32
                                    row: model.entry
                                    onTapped: vm.openDevice(model.id)
                                }
                                PulseDivider { width: parent.width }
                            }
                        }
                        Repeater {
                            model: vm.pendingRows
                            delegate: Column {
                                width: parent.width
                                Item {
                                    objectName: "guardianProfilePending_" + model.key
                                    x: 16
                                    width: parent.width - 32
                                    height: 72
                                    Row {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: parent.width
                                        spacing: 12
                                        GuardianDeviceAvatar {
                                            size: 44
                                            name: model.name
                                            letter: model.letter
                                            online: false
                                        }
                                        Column {
                                            width: parent.width - 56
                                            anchors.verticalCenter: parent.verticalCenter
                                            KitText {
                                                width: parent.width
                                                elide: Text.ElideRight
                                                textFormat: Text.PlainText
                                                text: model.name
                                                textStyle: screen.theme.text.titleSmall
                                            }
                                            KitText {
                                                width: parent.width
                                                text: L10n.s.familyProfileWaiting
                                                textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
                                            }
                                        }
                                    }
                                }
                                PulseDivider { width: parent.width }
                            }
                        }
                        MenuRow {
                            objectName: "guardianProfileAddDevice"
                            width: parent.width
                            icon: String.fromCodePoint(0xE081)
                            accent: screen.theme.colors.brand
                            title: L10n.s.familyProfileAddDevice
                            detail: L10n.s.familyProfileAddDeviceDetail
                            tapAction: function() { vm.addDevice() }
                        }
                    }
                }
            }

            // Menu.
            PulseCard {
                width: parent.width
                padding: 0
                Column {
                    width: parent.width
                    MenuRow {
                        objectName: "guardianProfileAccount"
                        width: parent.width
                        icon: Icons.userRound
                        title: L10n.s.familyProfileAccount
                        detail: L10n.s.familyProfileAccountDetail
                        tapAction: function() { vm.openAccount() }
                    }
                    PulseDivider { width: parent.width }
                    MenuRow {
                        objectName: "guardianProfileSuggestion"
                        width: parent.width
                        icon: Icons.lightbulb
                        title: L10n.s.familyProfileSuggestion
                        detail: vm.suggestionDetail
                        detailColor: vm.suggestionSent ? screen.theme.colors.positive : undefined
                        tapAction: function() { vm.suggest() }
                    }
                    PulseDivider { width: parent.width }
                    MenuRow {
                        objectName: "guardianProfileMode"
                        width: parent.width
                        icon: vm.themeMode === "dark" ? Icons.moon : String.fromCodePoint(0xE178)
                        title: L10n.s.familyProfileMode
                        detail: vm.modeDetail
                        trailing: ThemeSwitch {
                            objectName: "guardianProfileThemeSwitch"
                            withSystem: true
                            mode: vm.themeMode
                            changeAction: function(mode) { vm.selectTheme(mode) }
                        }
                    }
                }
            }

            UpdateCard { width: parent.width }

            PulseNote {
                objectName: "guardianProfileNote"
                width: parent.width
                tone: "neutral"
                icon: Icons.info
                text: L10n.s.familyProfileNote
            }
        }
    }

    SettingsPageHost { id: pageHost; objectName: "guardianProfilePageHost" }
    FeedbackSheet {
        id: feedback
        objectName: "guardianProfileFeedbackSheet"
        port: screen.settings
        onSent: vm.markSent()
    }
    Loader {
        id: pairLoader
        active: false
        sourceComponent: PairDeviceSheet {
            port: screen.port
            // Released after the closing has run its course.
            onClosed: Qt.callLater(function() { pairLoader.active = false })
        }
    }
}
