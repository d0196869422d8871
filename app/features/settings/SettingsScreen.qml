import QtQuick
import Murvello

// The account and device settings: the account variant ("settings", pushed
// from the Profile tab) or the "You" variant ("guardian-account"). Every text
// and decision comes from SettingsViewModel and the section models.
PulseTabScaffold {
    id: screen
    objectName: "settingsScreen"
    // The settings port of the composed app (the app context's
    // `settingsPort`) or a test's stand-in; the router hands in its page descriptor.
    property var port: AppContext.settingsPort
    property var router: AppContext.appRouter
    property var routePage: null
    property bool accountTab: routePage ? routePage.route !== "guardian-account" : true
    readonly property alias viewModel: vm
    // What the page is called where it is pushed (a screen reader's dialog name).
    readonly property string title: vm.title
    readonly property alias snackText: snack.text
    readonly property alias roleDialog: roleDialog
    readonly property alias guardDialog: guardDialog
    readonly property alias signOutDialog: signOutDialog
    readonly property alias pageHost: pageHost

    SettingsViewModel {
        id: vm
        port: screen.port
        accountTab: screen.accountTab
        onAskRole: (role, title) => { roleDialog.role = role; roleDialog.title = title; roleDialog.ask() }
        onGuardRefused: (title, body) => { guardDialog.title = title; guardDialog.message = body; guardDialog.ask() }
        onAskSignOut: signOutDialog.ask()
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: page.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        KitFocusScroller { flickable: flick }

        Column {
            id: page
            width: flick.width
            spacing: 0

            PulseHeader {
                objectName: "settingsHeader"
                width: parent.width
                title: vm.title
                showBack: screen.router !== null && screen.router.canPop === true
                backAction: function() { screen.router.pop() }
            }
            Item { width: 1; height: 12 }

            Column {
                x: 20
                width: Math.min(parent.width - 40, 720)
                spacing: 24

                // Account card.
                Item {
                    width: parent.width
                    height: vm.accountState === SettingsViewModel.Loading ? skeleton.height
                            : vm.accountState === SettingsViewModel.Failed ? accountFailure.height
                            : vm.accountState === SettingsViewModel.NoAccount ? noSession.height : accountCard.height
                    SkeletonList {
                        id: skeleton
                        visible: vm.accountState === SettingsViewModel.Loading
                        width: parent.width
                        count: 1
                    }
                    LoadFailure {
                        id: accountFailure
                        objectName: "settingsAccountFailed"
                        visible: vm.accountState === SettingsViewModel.Failed
                        width: parent.width
                        storageFault: true
                        retryAction: function() { vm.retryAccount() }
                    }
                    EmptyState {
                        id: noSession
                        objectName: "settingsNoSession"
                        visible: vm.accountState === SettingsViewModel.NoAccount
                        width: parent.width
                        compact: true
                        icon: String.fromCodePoint(0xE468)
                        title: L10n.s.settingsNoSessionTitle
                        message: L10n.s.settingsNoSessionBody
                        actionLabel: L10n.s.settingsNoSessionAction
                        action: function() { if (screen.router) screen.router.push("/auth/sign-in") }
                    }
                    PulseCard {
                        id: accountCard
                        objectName: "settingsAccountCard"
                        visible: vm.accountState === SettingsViewModel.Account
                        width: parent.width
                        Row {
                            width: parent.width
                            spacing: 14
                            GradientBadge {
                                size: 48
                                Accessible.ignored: true
                                KitText {
                                    objectName: "settingsAvatarLetter"
                                    anchors.centerIn: parent
                                    textFormat: Text.PlainText
                                    text: vm.initial
                                    textStyle: screen.theme.text.titleMedium.withColor(screen.theme.colors.onBrand)
                                }
                            }
                            Column {
                                width: parent.width - 62
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                KitText {
                                    objectName: "settingsEmail"
                                    width: parent.width
                                    elide: Text.ElideRight
                                    textFormat: Text.PlainText
                                    text: vm.email
                                    textStyle: screen.theme.text.titleSmall
                                }
                                KitText {
                                    objectName: "settingsSyncLine"
                                    width: parent.width
                                    text: vm.syncLine
                                    textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
                                }
                                KitText {
                                    objectName: "settingsSyncMessage"
                                    visible: vm.syncMessage !== ""
                                    width: parent.width
                                    wrapMode: Text.WordWrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    textFormat: Text.PlainText
                                    text: vm.syncMessage
                                    textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.caution)
                                }
                            }
                        }
                    }
                }

                // The "You" variant: friction, protection with the family, appearance.
                FrictionSection {
                    objectName: "settingsFriction"
                    visible: !screen.accountTab
                    width: parent.width
                    controller: screen.port ? screen.port.ownRuleSet : null
                    onMessage: (text) => snack.show(text)
                }
                ProtectionSection {
                    objectName: "settingsProtection"
                    visible: !screen.accountTab
                    width: parent.width
                    showFamily: true
                    controller: screen.port ? screen.port.ownRuleSet : null
                    capabilities: screen.port ? screen.port.capabilities : null
                    permissions: screen.port ? screen.port.permissionStatus : null
                    familyDevices: vm.familyDevices
                    router: screen.router
                    onPinRequested: (requireCurrent) => pageHost.openPage(
                        "qrc:/Murvello/features/pin/PinScreen.qml", { requireCurrent: requireCurrent })
                }
                Column {
                    objectName: "settingsAppearance"
                    visible: !screen.accountTab
                    width: parent.width
                    spacing: 10
                    SectionLabel { text: L10n.s.settingsAppearanceLabel }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: [
                                { mode: "system", label: L10n.s.settingsThemeSystem },
                                { mode: "dark", label: L10n.s.settingsThemeDark },
                                { mode: "light", label: L10n.s.settingsThemeLight }
                            ]
                            delegate: ChoicePill {
                                objectName: "settingsTheme_" + modelData.mode
                                label: modelData.label
                                selected: vm.themeMode === modelData.mode
                                tapAction: function() { vm.selectTheme(modelData.mode) }
                            }
                        }
                    }
                }

                Loader {
                    objectName: "settingsCloudBeforeRole"
                    active: vm.signedIn && screen.accountTab
                    visible: active
                    width: parent.width
                    sourceComponent: cloudSection
                }

                // Who uses this device.
                Column {
                    objectName: "settingsRole"
                    width: parent.width
                    spacing: 10
                    SectionLabel { text: L10n.s.settingsRoleLabel }
                    KitText {
                        width: parent.width
                        wrapMode: Text.WordWrap
                        text: L10n.s.settingsRoleBody
                        textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
                    }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: [
                                { role: "own", label: L10n.s.roleOwn },
                                { role: "resp", label: L10n.s.roleResp },
                                { role: "kid", label: L10n.s.roleKid }
                            ]
                            delegate: ChoicePill {
                                objectName: "settingsRole_" + modelData.role
                                label: modelData.label
                                selected: vm.role === modelData.role
                                // The current one too stays a Tab stop, so its choice is heard.
                                tapAction: function() { if (vm.role !== modelData.role) vm.tapRole(modelData.role) }
                            }
                        }
                    }
                }

                Loader {
                    objectName: "settingsCloudAfterRole"
                    active: vm.signedIn && !screen.accountTab
                    visible: active
                    width: parent.width
                    sourceComponent: cloudSection
                }

                PulseGhostButton {
                    objectName: "settingsSignOut"
                    visible: vm.signedIn
                    width: parent.width
                    buttonHeight: 48
                    enabled: !vm.busy
                    label: L10n.s.settingsSignOut
                    foregroundColor: screen.theme.colors.critical
                    borderColor: screen.theme.colors.critical
                    pressAction: function() { vm.signOut() }
                }

                PulseCard {
                    visible: vm.signedIn
                    width: parent.width
                    padding: 0
                    MenuRow {
                        objectName: "settingsDeleteRow"
                        width: parent.width
                        icon: String.fromCodePoint(0xE18E)
                        accent: screen.theme.colors.critical
                        title: L10n.s.settingsDeleteRow
                        detail: L10n.s.settingsDeleteRowDetail
                        tapAction: function() {
                            pageHost.openPage("qrc:/Murvello/features/settings/DeleteAccountPage.qml",
                                              { port: screen.port })
                        }
                    }
                }

                // The update card of the account variant; it stays hidden where
                // the installer offers no install.
                UpdateCard {
                    objectName: "settingsUpdateCard"
                    visible: screen.accountTab && shown
                    width: parent.width
                }

                KitText {
                    objectName: "settingsVersion"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: vm.versionLine
                    textStyle: screen.theme.text.labelSmall.withColor(screen.theme.colors.textMuted)
                }
            }
        }
    }

    ConfirmDialog {
        id: roleDialog
        objectName: "settingsRoleDialog"
        property string role
        destructive: false
        icon: String.fromCodePoint(0xE468)
        message: L10n.s.settingsRoleDialogBody
        confirmLabel: L10n.s.settingsRoleDialogConfirm
        onAnswered: (confirmed) => { if (confirmed) vm.confirmRole(role) }
    }
    ConfirmDialog {
        id: guardDialog
        objectName: "settingsGuardDialog"
        destructive: false
        icon: String.fromCodePoint(0xE158)
        confirmLabel: L10n.s.settingsGuardConfirm
    }
    ConfirmDialog {
        id: signOutDialog
        objectName: "settingsSignOutDialog"
        title: L10n.s.settingsSignOutDialogTitle
        icon: String.fromCodePoint(0xE140)
        message: vm.signOutBody
        confirmLabel: L10n.s.settingsSignOutDialogConfirm
        onAnswered: (confirmed) => { if (confirmed) vm.confirmSignOut() }
    }

    // Progress in the cloud: in the account variant before the role, in the
    // "You" variant after it.
    Component {
        id: cloudSection
        Column {
            objectName: "settingsCloud"
            width: parent ? parent.width : 0
            spacing: 10
            SectionLabel { text: L10n.s.settingsCloudLabel }
            PulseCard {
                width: parent.width
                Row {
                    width: parent.width
                    spacing: 12
                    Column {
                        width: parent.width - cloudSwitch.width - 12
                        spacing: 4
                        KitText {
                            text: L10n.s.settingsCloudTitle
                            textStyle: screen.theme.text.titleSmall
                        }
                        KitText {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: L10n.s.settingsCloudBody
                            textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
                        }
                    }
                    PulseSwitch {
                        id: cloudSwitch
                        objectName: "settingsCloudSwitch"
                        anchors.verticalCenter: parent.verticalCenter
                        value: vm.cloudSync
                        semanticsLabel: L10n.s.settingsCloudTitle
                        changeAction: function(value) { vm.setCloudSync(value) }
                    }
                }
            }
        }
    }

    SettingsPageHost {
        id: pageHost
        objectName: "settingsPageHost"
        onMessage: (text) => snack.show(text)
    }

    SettingsSnackBar {
        id: snack
        objectName: "settingsSnackBar"
    }
}
