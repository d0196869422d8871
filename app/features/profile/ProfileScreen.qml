import QtQuick
import Murvello

// The personal Profile tab: who is signed in and the credit, then the rows to
// the account, protection, update, family, suggestion and theme, a note on
// what an account is for and the version.
PulseTabScaffold {
    id: screen
    objectName: "profileScreen"
    property var port: AppContext.settingsPort
    property var router: AppContext.appRouter
    // The credit ledger behind the pill.
    property var ledger: AppContext.tasksPort ? AppContext.tasksPort.ledger : null
    property var routePage: null
    readonly property alias viewModel: vm
    readonly property alias feedbackSheet: feedback

    ProfileViewModel { id: vm; port: screen.port }

    function push(location) { if (screen.router) screen.router.push(location) }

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

            GradientBadge {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 72
                icon: vm.hasAccount ? "" : String.fromCodePoint(0xE468)
                Accessible.ignored: true
                KitText {
                    objectName: "profileBadge"
                    visible: vm.hasAccount
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: vm.badge
                    textStyle: screen.theme.text.headlineMedium.withColor(screen.theme.colors.onBrand)
                }
            }
            KitText {
                objectName: "profileTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: vm.headerTitle
                textStyle: screen.theme.text.headlineSmall
            }
            KitText {
                objectName: "profileEmail"
                visible: vm.emailLine !== ""
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: vm.emailLine
                textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
            }
            FolegoPill {
                objectName: "profileCreditPill"
                anchors.horizontalCenter: parent.horizontalCenter
                label: vm.creditLabel
                semanticsLabel: vm.creditSemantics
                tapAction: function() { ledgerSheet.open() }
            }
            PulseGhostButton {
                objectName: "profileSignIn"
                visible: !vm.hasAccount
                anchors.horizontalCenter: parent.horizontalCenter
                label: L10n.s.profileSignIn
                leadingIcon: String.fromCodePoint(0xE049)
                pressAction: function() { screen.push("/auth/sign-in") }
            }
            Item { width: 1; height: 8 }

            PulseCard {
                width: parent.width
                padding: 0
                Column {
                    width: parent.width
                    MenuRow {
                        objectName: "profileAccountRow"
                        width: parent.width
                        icon: String.fromCodePoint(0xE468)
                        title: L10n.s.profileAccountRow
                        detail: L10n.s.profileAccountDetail
                        tapAction: function() { screen.push("/settings") }
                    }
                    PulseDivider { width: parent.width }
                    MenuRow {
                        objectName: "profileProtectionRow"
                        width: parent.width
                        icon: String.fromCodePoint(0xE158)
                        title: L10n.s.profileProtectionRow
                        detail: L10n.s.profileProtectionDetail
                        tapAction: function() { screen.push("/protection") }
                    }
                    PulseDivider { visible: vm.updateVisible; width: parent.width }
                    MenuRow {
                        objectName: "profileUpdateRow"
                        visible: vm.updateVisible
                        width: parent.width
                        icon: String.fromCodePoint(0xE145)
                        accent: screen.theme.colors.caution
                        title: L10n.s.profileUpdateRow
                        detail: vm.updateDetail
                        trailing: MenuRowPill { text: L10n.s.profileUpdatePill }
                        tapAction: function() { screen.push("/settings") }
                    }
                    PulseDivider { width: parent.width }
                    MenuRow {
                        objectName: "profileFamilyRow"
                        width: parent.width
                        icon: String.fromCodePoint(0xE2D7)
                        title: L10n.s.profileFamilyRow
                        detail: L10n.s.profileFamilyDetail
                        tapAction: function() { screen.push("/family") }
                    }
                    PulseDivider { width: parent.width }
                    MenuRow {
                        objectName: "profileSuggestionRow"
                        width: parent.width
                        enabled: vm.suggestionEnabled
                        icon: String.fromCodePoint(0xE1C2)
                        title: L10n.s.profileSuggestionRow
                        detail: vm.suggestionDetail
                        detailColor: vm.suggestionSent ? screen.theme.colors.positive : undefined
                        tapAction: function() { feedback.open() }
                    }
                    PulseDivider { width: parent.width }
                    MenuRow {
                        objectName: "profileModeRow"
                        width: parent.width
                        icon: String.fromCodePoint(vm.themeMode === "dark" ? 0xE11E : 0xE178)
                        title: L10n.s.profileModeRow
                        detail: vm.modeDetail
                        trailing: ThemeSwitch {
                            objectName: "profileThemeSwitch"
                            withSystem: true
                            mode: vm.themeMode
                            changeAction: function(mode) { vm.selectTheme(mode) }
                        }
                    }
                }
            }
            KitText {
                objectName: "profileNote"
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.profileNote
                textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
            }
            KitText {
                objectName: "profileVersion"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: vm.versionLine
                textStyle: screen.theme.text.labelSmall.withColor(screen.theme.colors.textMuted)
            }
        }
    }

    FeedbackSheet {
        id: feedback
        objectName: "profileFeedbackSheet"
        port: screen.port
        withComment: true
        onSent: vm.markSent()
    }
    FolegoLedgerSheet {
        id: ledgerSheet
        ledger: screen.ledger
    }
}
