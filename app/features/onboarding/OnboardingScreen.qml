import QtQuick
import Murvello

// The first screen of an installation: the Mode step, the role's deck of
// facts, then the role's steps with their header and footer. Every text and
// decision comes from OnboardingViewModel.
Rectangle {
    id: screen
    objectName: "onboardingScreen"
    property var theme: Design.theme
    // The onboarding port of the composed app (the app context's
    // `onboardingPort`) or a test's stand-in; the router hands in its page descriptor.
    property var port: AppContext.onboardingPort
    property var routePage: null
    readonly property alias viewModel: vm
    readonly property alias snackText: snack.text
    readonly property bool narrow: width < 1024
    readonly property real columnWidth: Math.min(width - 40, 640)

    color: theme.colors.background

    OnboardingViewModel {
        id: vm
        objectName: "onboardingViewModel"
        port: screen.port
        onMessage: (text) => snack.show(text)
        onDone: {
            if (AppContext.appRouter) AppContext.appRouter.onboardingDone()
        }
    }

    // The flow's account step hands these to the embedded account screens.
    readonly property var flowControls: ({
        back: function() { screen.leaveAccount() },
        swap: function() { vm.accountSwap() },
        done: function() { vm.accountDone() }
    })

    // Back from the account step (its back, or Escape): the step before it
    // shows with the focus on the button that opened the account step.
    property bool backFromAccount: false
    function leaveAccount() {
        screen.backFromAccount = true
        vm.accountBack()
    }

    // --- header ---
    Item {
        id: header
        objectName: "onboardingHeader"
        visible: vm.headerVisible
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: visible ? 64 : 0

        KitIconButton {
            id: headerBack
            objectName: "onboardingBack"
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            glyph: Icons.arrowLeft
            tooltip: L10n.s.onboardingBack
            enabled: !vm.busy
            pressAction: function() { vm.back() }
        }
        // Only drawn: the progress node below says the step; a bar read as
        // a percentage ("50 percent") would say nothing of it.
        PulseProgressTrack {
            objectName: "onboardingProgressBar"
            anchors { left: headerBack.right; leftMargin: 8; right: badge.left; rightMargin: 16
                      verticalCenter: parent.verticalCenter }
            value: vm.progress
        }
        // The header's one node for a screen reader: which step of how many,
        // described by the step's own name.
        Item {
            objectName: "onboardingProgressNode"
            anchors { left: headerBack.right; right: parent.right; top: parent.top; bottom: parent.bottom }
            Accessible.role: Accessible.StaticText
            Accessible.name: vm.headerSemantics
            Accessible.description: stepLoader.item && stepLoader.item.title !== undefined ? stepLoader.item.title : ""
        }
        // Said as each step opens, before its first control takes the focus
        // (a field that takes it reports its cursor first, and is then read
        // as already there: the step would open in silence).
        KitAnnouncement {
            id: stepSpoken
            follows: false
            text: (stepLoader.item && stepLoader.item.title ? stepLoader.item.title + ". " : "") + vm.headerSemantics
        }
        Row {
            id: badge
            anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
            spacing: 8
            Accessible.ignored: true
            KitIcon { glyph: roleGlyph(vm.role); size: 18; color: screen.theme.colors.brand }
            KitText {
                objectName: "onboardingRoleBadge"
                text: vm.roleLabel.toUpperCase()
                textStyle: screen.theme.monoKicker
                elide: Text.ElideRight
            }
            KitText {
                objectName: "onboardingProgress"
                text: vm.progressLabel
                textStyle: screen.theme.monoKicker
            }
        }
    }

    function roleGlyph(role) {
        return role === "resp" ? Icons.shieldUser : role === "kid" ? Icons.graduationCap : Icons.userRound
    }

    // --- step content ---
    Flickable {
        id: flick
        visible: !vm.deckOpen && vm.step !== OnboardingViewModel.Account
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: footer.top }
        contentHeight: content.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            x: (flick.width - width) / 2
            y: 24
            width: screen.columnWidth
            spacing: 0
            objectName: "onboardingStepContent"
            // Each step fades in as it replaces the one before.
            NumberAnimation {
                id: stepFade
                target: content
                property: "opacity"
                from: 0
                to: 1
                duration: Design.motion(220)
                easing.type: Easing.OutCubic
            }
            // The step as a screen reader meets it when it is shown: named by
            // its title.
            Accessible.role: Accessible.Pane
            Accessible.name: stepLoader.item && stepLoader.item.title !== undefined ? stepLoader.item.title : ""
            Keys.onTabPressed: (event) => screen.tabOn(content, event, true)
            Keys.onBacktabPressed: (event) => screen.tabOn(content, event, false)

            Loader {
                id: stepLoader
                width: parent.width
                sourceComponent: vm.step === OnboardingViewModel.Mode ? modeStep
                               : vm.step === OnboardingViewModel.Permissions ? permissionsStep
                               : vm.step === OnboardingViewModel.Shield ? shieldStep
                               : vm.step === OnboardingViewModel.Pin ? pinStep
                               : vm.step === OnboardingViewModel.Connect ? connectStep : null
            }
        }
    }

    // --- footer ---
    Column {
        id: footer
        objectName: "onboardingFooter"
        visible: !vm.deckOpen && vm.step !== OnboardingViewModel.Account
        anchors { bottom: parent.bottom; bottomMargin: 20; horizontalCenter: parent.horizontalCenter }
        width: screen.columnWidth
        height: visible ? implicitHeight + 20 : 0
        spacing: 10

        KitText {
            objectName: "onboardingFooterNote"
            visible: vm.footerNote !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.footerNote
            textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
        }
        PulsePrimaryButton {
            id: primaryButton
            objectName: "onboardingPrimary"
            width: parent.width
            label: vm.footerLabel
            leadingIcon: vm.footerCheck ? Icons.check : ""
            enabled: vm.footerEnabled || vm.busy
            busy: vm.busy || vm.connectBusy
            pressAction: function() { screen.pressPrimary() }
        }
        PulseTextAction {
            objectName: "onboardingTextAction"
            visible: vm.footerTextAction !== ""
            anchors.horizontalCenter: parent.horizontalCenter
            label: vm.footerTextAction
            enabled: !vm.busy
            pressAction: function() { vm.later() }
        }
    }

    property Item pinForm: null
    property Item nameField: null

    function pressPrimary() {
        if (vm.busy) return
        if (vm.step === OnboardingViewModel.Pin) {
            if (pinForm && pinForm.validate())
                vm.submitPin(pinForm.newPin(), vm.pinAsksCurrent ? pinForm.currentPin() : "")
        } else if (vm.step === OnboardingViewModel.Connect && !vm.hasInvite) {
            if (nameField && nameField.validate()) vm.generate(nameField.text)
        } else {
            vm.primary()
        }
    }

    KitAnnouncement { id: accountSpoken; parent: screen; follows: false }

    // --- account step: the account screens, embedded ---
    Loader {
        id: account
        objectName: "onboardingAccount"
        visible: !vm.deckOpen && vm.step === OnboardingViewModel.Account
        active: visible
        anchors.fill: parent
        source: active ? vm.accountUrl : ""
        onLoaded: if (item && item.hasOwnProperty("flowControls")) item.flowControls = screen.flowControls
        Accessible.role: Accessible.Pane
        Accessible.name: item && item.title !== undefined ? item.title : ""
        // Escape while the step itself holds the focus (its fields answer it too).
        Keys.onEscapePressed: (event) => {
            if (item && item.hasOwnProperty("flowControls")) screen.leaveAccount()
            else event.accepted = false
        }
        Keys.onTabPressed: (event) => screen.tabOn(account, event, true)
        Keys.onBacktabPressed: (event) => screen.tabOn(account, event, false)
    }
    // Until the account screens are there, the step still lets the user on.
    Column {
        objectName: "onboardingAccountMissing"
        visible: account.visible && account.status === Loader.Error
        anchors.centerIn: parent
        width: screen.columnWidth
        spacing: 16
        KitText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: L10n.s.onboardingAccountMissing
        }
        PulsePrimaryButton {
            width: parent.width
            label: L10n.s.onboardingContinue
            pressAction: function() { vm.accountDone() }
        }
        PulseTextAction {
            anchors.horizontalCenter: parent.horizontalCenter
            label: L10n.s.onboardingBack
            pressAction: function() { vm.accountBack() }
        }
    }

    // --- the deck, over everything ---
    CuriosityDeckPage {
        id: deck
        objectName: "onboardingDeck"
        visible: vm.deckOpen
        anchors.fill: parent
        viewModel: vm
        Keys.onTabPressed: (event) => screen.tabOn(deck, event, true)
        Keys.onBacktabPressed: (event) => screen.tabOn(deck, event, false)
    }

    // A step or the deck just shown takes the keyboard itself: a screen
    // reader says its title, and the first Tab lands on its first control
    // (the control that had the focus may have gone with the step before,
    // and the focus would wander off to the window's title bar).
    readonly property string shownPart: vm.deckOpen ? "deck" : String(vm.step)
    onShownPartChanged: Qt.callLater(screen.focusStep)
    Component.onCompleted: Qt.callLater(screen.focusStep)
    readonly property int shownStep: vm.stepIndex
    onShownStepChanged: stepFade.restart()
    // Qt Quick moves on with Tab only from a Tab stop, and from elsewhere
    // starts again at the window's first (the title bar): from the part
    // itself, Tab goes on to its first control (Shift+Tab to the one before).
    function tabOn(part, event, forward) {
        const at = part.Window.activeFocusItem
        if (at !== part && !(part === account && at === account.item)) {
            event.accepted = false
            return
        }
        const next = part.nextItemInFocusChain(forward)
        if (next) next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
    // The part shown gives the focus to its first meaningful control (the
    // step names it, else the first in its Tab chain): a screen reader then
    // says the part's name and that control, and the keyboard acts at once.
    function focusStep() {
        const back = screen.backFromAccount
        screen.backFromAccount = false
        const part = vm.deckOpen ? deck : vm.step === OnboardingViewModel.Account ? account : content
        if (part === content && header.visible) stepSpoken.announce()
        // The account step says its page's title: the focus lands on a
        // control of the page, not on the step's own surface (read as a bare
        // panel, and a stop of no Tab).
        if (part === account && account.item && account.item.title !== undefined) {
            accountSpoken.text = String(account.item.title)
            accountSpoken.announce()
        }
        if (back && part === content && primaryButton.visible && primaryButton.enabled) {
            primaryButton.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        if (!part.visible) return
        const shown = part === content ? stepLoader.item : part === deck ? deck : null
        let first = shown && shown.firstControl ? shown.firstControl : null
        if (!first) {
            const next = part.nextItemInFocusChain(true)
            if (next && screen.holds(part, next)) first = next
        }
        if (first && first.visible && first.enabled) first.forceActiveFocus(Qt.OtherFocusReason)
        else part.forceActiveFocus(Qt.OtherFocusReason)
    }
    function holds(part, item) {
        for (let it = item; it; it = it.parent) {
            if (it === part) return true
        }
        return false
    }

    Component {
        id: modeStep
        ModeStepContent { viewModel: vm; width: screen.columnWidth }
    }
    Component {
        id: permissionsStep
        PermissionsStepContent { viewModel: vm; width: screen.columnWidth }
    }
    Component {
        id: shieldStep
        ShieldStepContent { viewModel: vm; width: screen.columnWidth }
    }
    Component {
        id: pinStep
        Column {
            readonly property string title: L10n.s.onboardingPinTitle
            width: screen.columnWidth
            spacing: 12
            Component.onCompleted: screen.pinForm = form
            MonoKicker { text: L10n.s.onboardingPinKicker }
            KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingPinTitle
                      textStyle: screen.theme.text.headlineSmall }
            KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.onboardingPinBody
                      textStyle: screen.theme.text.bodyLarge.withColor(screen.theme.colors.textBody) }
            LoadFailure {
                objectName: "onboardingAccountFailed"
                visible: vm.accountFailed
                width: parent.width
                storageFault: true
                retryAction: function() { vm.retryAccount() }
            }
            PinForm { id: form; objectName: "onboardingPinForm"; width: parent.width
                      askCurrentPin: vm.pinAsksCurrent
                      onSubmitted: screen.pressPrimary() }
            PulseNote {
                width: parent.width
                tone: "caution"
                icon: Icons.lightbulb
                text: L10n.s.onboardingPinWriteTitle + "\n" + L10n.s.onboardingPinWriteBody
            }
            PulseNote {
                objectName: "onboardingPinError"
                visible: vm.pinError !== ""
                width: parent.width
                tone: "caution"
                icon: Icons.info
                text: vm.pinError
            }
        }
    }
    Component {
        id: connectStep
        ConnectStepContent {
            viewModel: vm
            width: screen.columnWidth
            Component.onCompleted: screen.nameField = nameInput
        }
    }

    // Usage access asks for its disclosure first; the answer goes back to the request.
    UsageConsentOverlay { id: consent; followRequests: true }

    Rectangle {
        id: snack
        objectName: "onboardingSnackBar"
        property string text
        function show(message) { text = message; visible = true; hide.restart() }
        visible: false
        z: 10
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 }
        width: Math.min(snackLabel.implicitWidth + 32, screen.width - 40)
        height: snackLabel.implicitHeight + 24
        radius: 8
        color: screen.theme.colors.ink
        Timer { id: hide; interval: 4000; onTriggered: snack.visible = false }
        KitText {
            id: snackLabel
            anchors.centerIn: parent
            width: Math.min(implicitWidth, screen.width - 72)
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: snack.text
            textStyle: screen.theme.text.bodyMedium.withColor(screen.theme.colors.onInk)
        }
    }
}
