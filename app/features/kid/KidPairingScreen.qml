import QtQuick
import QtQuick.Controls
import Murvello

// The pairing wizard: code, permissions, name and year, ready; or the
// leave-with-PIN panel. Every text and decision comes from KidPairingViewModel.
Rectangle {
    id: screen
    objectName: "kidPairingScreen"
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property var port: AppContext.kidPairingPort
    property var router: AppContext.appRouter
    property var routePage: null
    readonly property alias viewModel: vm
    readonly property alias snackText: snack.text

    color: k.surface

    // "Who's here?" takes the keyboard in its name field: the button that led
    // there cannot act until a name is typed, and a focus left on it says
    // nothing of the step.
    // Each step is said as it opens: where the focus stays on the footer's
    // button, only its name changes ("Allow and continue", "Start"), which a
    // screen reader does not say.
    readonly property int shownView: vm.view
    // The first step is said as the page opens (the page opens on Back).
    readonly property string spokenOnOpen: vm.title
    onShownViewChanged: Qt.callLater(screen.viewOpened)
    function viewOpened() {
        viewSpoken.announce()
        screen.focusName()
    }
    function focusName() {
        if (vm.view === KidPairingViewModel.Profile && nameField.visible) nameField.forceActiveFocus(Qt.TabFocusReason)
    }
    KitAnnouncement {
        id: viewSpoken
        follows: false
        text: vm.title
    }

    KidPairingViewModel {
        id: vm
        port: screen.port
        onFinished: if (screen.router) screen.router.go("/crianca")
        onLeaveToOnboarding: if (screen.router) screen.router.reopenOnboardingAtRole()
        onMessage: (text) => snack.show(text)
    }

    // Header: back and the four step segments.
    Item {
        id: header
        visible: vm.view !== KidPairingViewModel.Leave
        x: 20
        y: 12
        width: parent.width - 40
        height: visible ? 48 : 0
        KitIconButton {
            id: backButton
            objectName: "kidPairBack"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            glyph: Icons.arrowLeft
            tooltip: L10n.s.kidPairBack
            glyphColor: screen.k.ink
            // Shown only where it leads back: once paired there is no way
            // back, and a dead button a screen reader finds but Tab skips
            // would only puzzle.
            visible: vm.canGoBack
            pressAction: vm.canGoBack && !vm.busy ? (() => vm.back()) : null
        }
        KidStepSegments {
            objectName: "kidPairSteps"
            anchors.left: backButton.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            kidTheme: screen.kidTheme
            count: 4
            filled: vm.stepNumber
            Accessible.role: Accessible.ProgressBar
            Accessible.name: L10n.format("kidPairStepOf", [String(vm.stepNumber), "4"])
        }
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.bottom: footer.top
        anchors.left: parent.left
        anchors.right: parent.right
        contentHeight: content.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: content
            x: Math.max(20, (flick.width - 560) / 2)
            y: 20
            width: Math.min(560, flick.width - 40)
            spacing: 16

            KidIconTile {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 72
                gradient: screen.k.primaryGradient
                glyph: vm.view === KidPairingViewModel.Code ? Icons.shieldUser
                     : vm.view === KidPairingViewModel.Permissions ? Icons.shieldCheck
                     : vm.view === KidPairingViewModel.Profile ? Icons.userRound
                     : vm.view === KidPairingViewModel.Ready ? Icons.sparkles : Icons.lock
            }
            KidText {
                objectName: "kidPairTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: vm.title
                textStyle: screen.kidTheme.text.headlineMedium.withColor(screen.k.ink)
            }
            KidText {
                objectName: "kidPairBody"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: vm.body
                textStyle: screen.kidTheme.text.bodyLarge.withColor(screen.k.inkSoft)
            }

            // Code step.
            Column {
                visible: vm.view === KidPairingViewModel.Code
                width: parent.width
                spacing: 14
                KidNotice {
                    objectName: "kidPairLeftNotice"
                    visible: vm.leftNotice.length > 0
                    width: parent.width
                    warning: true
                    message: vm.leftNotice
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    Accessible.ignored: true
                    Repeater {
                        model: vm.codeBoxes
                        delegate: Rectangle {
                            required property string text
                            width: 48
                            height: 58
                            radius: 14
                            color: text.length > 0 ? screen.k.primarySoft : screen.k.surfaceAlt
                            border.width: 2
                            border.color: text.length > 0 ? screen.k.primary : screen.k.border
                            Behavior on color { ColorAnimation { duration: Design.reduceMotion ? 0 : 150 } }
                            KidText {
                                anchors.centerIn: parent
                                text: parent.text
                                wrapMode: Text.NoWrap
                                textStyle: screen.kidTheme.mono(screen.k.ink, 24)
                                // The code is read in its field, not box by box.
                                Accessible.ignored: true
                            }
                        }
                    }
                }
                KidTextField {
                    id: codeField
                    objectName: "kidPairCodeField"
                    width: parent.width
                    horizontalAlignment: TextInput.AlignHCenter
                    font: screen.kidTheme.mono(screen.k.ink, 18).font
                    maximumLength: 6
                    inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    validator: RegularExpressionValidator { regularExpression: /[A-Za-z0-9]{0,6}/ }
                    placeholderText: L10n.s.kidPairCodeField
                    Accessible.name: L10n.s.kidPairCodeField
                    text: vm.code
                    onTextEdited: vm.code = text
                }
                KidText {
                    objectName: "kidPairError"
                    Accessible.ignored: true
                    KitAnnouncement { text: parent.text }
                    visible: text.length > 0
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: vm.errorLine
                    textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.warning)
                }
                KidText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.s.kidPairCodePrivacy
                    textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
                }
            }

            // Permissions step.
            Column {
                visible: vm.view === KidPairingViewModel.Permissions
                width: parent.width
                spacing: 12
                KidNotice {
                    objectName: "kidPairHandOff"
                    visible: vm.handOffNotice.length > 0
                    width: parent.width
                    warning: true
                    message: vm.handOffNotice
                }
                KidNotice {
                    objectName: "kidPairPermissionsFailed"
                    visible: vm.permissionsState === KidPairingViewModel.PermissionsFailed
                    width: parent.width
                    warning: true
                    glyph: Icons.cloudOff
                    message: L10n.s.kidPairPermReadFailed
                }
                KidTextButton {
                    objectName: "kidPairPermissionsRetry"
                    visible: vm.permissionsState === KidPairingViewModel.PermissionsFailed
                    glyph: Icons.refreshCw
                    label: L10n.s.kidHomeTryAgain
                    onTapped: vm.retryPermissions()
                }
                Repeater {
                    model: vm.permissionRows
                    delegate: Rectangle {
                        objectName: "kidPairPermission" + index
                        readonly property string value: model.value
                        width: parent.width
                        height: permRow.implicitHeight + 28
                        radius: 20
                        color: model.granted ? screen.k.successSoft : screen.k.surfaceAlt
                        border.width: 2
                        border.color: model.granted ? screen.k.successLine : screen.k.border
                        activeFocusOnTab: model.tappable
                        // Allowed, it is a line of text: nothing to press, no Tab stop.
                        Accessible.role: model.tappable ? Accessible.Button : Accessible.StaticText
                        readonly property bool accessibleEnabled: !vm.busy
                        Accessible.name: model.title + ". " + model.body
                        Accessible.description: model.value
                        Keys.onPressed: (event) => permArea.handleKey(event)
                        Row {
                            id: permRow
                            x: 14
                            y: 14
                            width: parent.width - 28
                            spacing: 12
                            KidIconTile {
                                size: 40
                                glyph: Icons.shield
                                color: model.granted ? screen.k.success : screen.k.primary
                            }
                            Column {
                                width: parent.width - 92
                                KidText {
                                    width: parent.width
                                    text: model.title
                                    textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                                }
                                KidText {
                                    width: parent.width
                                    text: model.body + " · " + model.value
                                    textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
                                }
                            }
                            KitIcon {
                                glyph: model.granted ? Icons.check : Icons.arrowRight
                                color: model.granted ? screen.k.success : screen.k.inkMuted
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        KitPressArea {
                            id: permArea
                            enabled: model.tappable
                            onActivated: vm.requestPermission(model.permission)
                        }
                    }
                }
                KidNotice {
                    visible: vm.windows
                    width: parent.width
                    warning: true
                    message: L10n.s.kidPairAdmin
                }
                KidText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.s.kidPairPermPrivacy
                    textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
                }
            }

            // Profile step.
            Column {
                visible: vm.view === KidPairingViewModel.Profile
                width: parent.width
                spacing: 12
                KidSectionLabel { width: parent.width; text: L10n.s.kidPairNameLabel }
                KidTextField {
                    id: nameField
                    objectName: "kidPairNameField"
                    // Named by the label above it (its hint is only an example name).
                    accessibleLabel: L10n.s.kidPairNameLabel
                    width: parent.width
                    maximumLength: 40
                    placeholderText: L10n.s.kidPairNameHint
                    Accessible.name: L10n.s.kidPairNameLabel
                    inputMethodHints: Qt.ImhNoPredictiveText
                    text: vm.name
                    onTextEdited: vm.name = text
                }
                KidSectionLabel { width: parent.width; text: L10n.s.kidPairYearLabel }
                Grid {
                    id: years
                    columns: 3
                    spacing: 10
                    width: parent.width
                    Repeater {
                        model: 9
                        delegate: Rectangle {
                            objectName: "kidPairYear" + (index + 1)
                            readonly property bool chosen: vm.grade === index + 1
                            width: (years.width - 20) / 3
                            height: 64
                            radius: 16
                            color: chosen ? screen.k.primary : screen.k.surfaceAlt
                            border.width: 2
                            border.color: chosen ? screen.k.primary : screen.k.border
                            activeFocusOnTab: true
                            Accessible.role: Accessible.RadioButton
                            Accessible.checkable: true
                            Accessible.checked: chosen
                            Accessible.name: L10n.format("kidYearGrade", [String(index + 1)])
                            Keys.onPressed: (event) => yearArea.handleKey(event)
                            Column {
                                anchors.centerIn: parent
                                KidText {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: L10n.format("kidPairYearNumber", [String(index + 1)])
                                    wrapMode: Text.NoWrap
                                    textStyle: screen.kidTheme.text.titleLarge.withColor(chosen ? screen.k.onPrimary : screen.k.ink)
                                }
                                KidText {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: L10n.s.kidPairYearWord
                                    wrapMode: Text.NoWrap
                                    textStyle: screen.kidTheme.text.bodySmall.withColor(chosen ? screen.k.onPrimary : screen.k.inkSoft)
                                }
                            }
                            KitPressArea {
                                id: yearArea
                                onActivated: vm.grade = index + 1
                            }
                        }
                    }
                }
            }

            // Ready step.
            KidCard {
                visible: vm.view === KidPairingViewModel.Ready
                width: parent.width
                Repeater {
                    model: vm.summary
                    delegate: Row {
                        required property string text
                        width: parent.width
                        spacing: 10
                        KitIcon { glyph: Icons.check; color: screen.k.success }
                        KidText {
                            width: parent.width - 30
                            text: parent.text
                            textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.ink)
                        }
                    }
                }
            }

            // Leave panel.
            Column {
                visible: vm.view === KidPairingViewModel.Leave
                width: parent.width
                spacing: 12
                KidSectionLabel { width: parent.width; text: L10n.s.kidPairPinLabel }
                KidTextField {
                    objectName: "kidPairPinField"
                    accessibleLabel: L10n.s.kidPairPinLabel
                    width: parent.width
                    horizontalAlignment: TextInput.AlignHCenter
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                    text: vm.pin
                    onTextEdited: vm.pin = text
                }
                KidText {
                    objectName: "kidPairLeaveError"
                    Accessible.ignored: true
                    KitAnnouncement { text: parent.text }
                    visible: text.length > 0
                    width: parent.width
                    text: vm.leaveError
                    textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.warning)
                }
            }
        }
    }

    Column {
        id: footer
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        x: Math.max(20, (parent.width - 560) / 2)
        width: Math.min(560, parent.width - 40)
        spacing: 8
        KidText {
            objectName: "kidPairHint"
            visible: text.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.hint
            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
        }
        KidPrimaryButton {
            objectName: "kidPairPrimary"
            width: parent.width
            label: vm.buttonLabel
            busy: vm.busy
            pressAction: vm.buttonEnabled ? (() => vm.primary()) : null
        }
        KidText {
            visible: text.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.caption
            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
        }
    }

    KidSnack { id: snack }

    // Usage access shows its disclosure first; the answer goes back to the request.
    UsageConsentOverlay {
        objectName: "kidPairConsent"
        followRequests: true
        shown: screen.visible
    }
}
