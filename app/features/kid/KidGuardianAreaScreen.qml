import QtQuick
import QtQuick.Controls
import Murvello

// The guardian's corner: a PIN gate, then unblocking the blocked app for a
// while, the school grade and a pause through the unlock sheet. Every text
// and decision comes from KidGuardianViewModel.
KidPage {
    id: screen
    objectName: "kidGuardianAreaScreen"
    property var port: AppContext.kidGuardianPort
    property var router: AppContext.appRouter
    property var routePage: null
    readonly property var query: routePage && routePage.query ? routePage.query : ({})
    readonly property alias viewModel: vm
    readonly property alias snackText: snack.text

    title: L10n.s.kidGuardianTitle
    // The gate opens on its PIN field.
    readonly property Item initialFocusItem: vm.unlocked ? null : pinField
    // Opened on its own (nothing under it), back leads to the kid home.
    backAction: () => {
        if (!screen.router) return
        if (screen.router.canPop) screen.router.pop()
        else screen.router.go("/crianca")
    }

    KidGuardianViewModel {
        id: vm
        port: screen.port
        app: screen.query.app !== undefined ? screen.query.app : ""
        label: screen.query.rotulo !== undefined ? screen.query.rotulo : ""
        site: screen.query.site !== undefined ? screen.query.site : ""
        onMessage: (text) => snack.show(text)
        onOpenUnlockSheet: unlockSheet.openFor("pause")
    }

    UnlockSheet {
        id: unlockSheet
        objectName: "kidGuardianUnlockSheet"
        onFinished: (paused) => vm.unlockSheetClosed(paused)
    }

    // PIN gate.
    Column {
        visible: !vm.unlocked
        width: parent.width
        spacing: 14
        KidText {
            width: parent.width
            text: L10n.s.kidGuardianGate
            textStyle: screen.kidTheme.text.bodyLarge.withColor(screen.k.inkSoft)
        }
        KidSectionLabel { width: parent.width; text: L10n.s.kidGuardianPinLabel }
        KidTextField {
            id: pinField
            objectName: "kidGuardianPinField"
            accessibleLabel: L10n.s.kidGuardianPinLabel
            width: parent.width
            focus: true
            echoMode: TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            text: vm.pin
            onTextEdited: vm.pin = text
            onAccepted: vm.enter()
        }
        KidText {
            objectName: "kidGuardianError"
            Accessible.ignored: true
            KitAnnouncement { text: parent.text }
            visible: text.length > 0
            width: parent.width
            text: vm.error
            textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.warning)
        }
        KidPrimaryButton {
            objectName: "kidGuardianContinue"
            width: parent.width
            label: L10n.s.kidGuardianContinue
            busy: vm.busy
            pressAction: vm.busy ? null : (() => vm.enter())
        }
        KidText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: L10n.s.kidGuardianGateNote
            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
        }
    }

    // The PIN accepted, the gate and its field go: the keyboard moves on to
    // the first control of the actions, and the area's title is said as it
    // opens (a focus left on the hidden field says nothing, and Tab would
    // start again from the window's title bar).
    readonly property bool areaOpen: vm.unlocked
    onAreaOpenChanged: if (areaOpen) Qt.callLater(screen.enterArea)
    function enterArea() {
        if (!vm.unlocked) return
        // Said before the focus lands, so the title comes before the control.
        openedSpoken.announce()
        const first = area.nextItemInFocusChain(true)
        for (let it = first; it; it = it.parent) {
            if (it === area) { first.forceActiveFocus(Qt.TabFocusReason); return }
        }
    }

    // Guardian actions.
    Column {
        id: area
        objectName: "kidGuardianActions"
        visible: vm.unlocked
        width: parent.width
        spacing: 14
        KidNotice {
            objectName: "kidGuardianNoApp"
            visible: vm.app.length === 0
            width: parent.width
            message: vm.noAppText
        }
        KidSectionLabel { visible: vm.app.length > 0; width: parent.width; text: L10n.s.kidGuardianUnblockLabel }
        KidCard {
            visible: vm.app.length > 0
            width: parent.width
            KidText {
                objectName: "kidGuardianUnblockText"
                width: parent.width
                text: vm.unblockText
                textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.ink)
            }
            Row {
                width: parent.width
                spacing: 10
                Repeater {
                    model: [15, 30, 60]
                    delegate: KidPrimaryButton {
                        objectName: "kidGuardianUnblock" + modelData
                        width: (parent.width - 20) / 3
                        buttonHeight: 48
                        label: modelData + " min"
                        pressAction: vm.busy ? null : (() => vm.unblock(modelData))
                    }
                }
            }
        }
        KidSectionLabel { width: parent.width; text: L10n.s.kidGuardianGradeLabel }
        KidCard {
            width: parent.width
            KidText {
                width: parent.width
                text: L10n.s.kidGuardianGradeBody
                textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.ink)
            }
            KidText {
                visible: text.length > 0
                width: parent.width
                text: vm.todayGrade
                textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
            }
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: 9
                    delegate: Rectangle {
                        objectName: "kidGuardianGrade" + (index + 1)
                        readonly property bool selected: vm.shownGrade === index + 1
                        width: 48
                        height: 48
                        radius: 14
                        color: selected ? screen.k.primary : screen.k.surface
                        border.width: 2
                        border.color: selected ? screen.k.primary : screen.k.border
                        activeFocusOnTab: true
                        Accessible.role: Accessible.RadioButton
                        Accessible.checked: selected
                        Accessible.name: L10n.format("kidGuardianGradeTile", [String(index + 1)])
                        Keys.onPressed: (event) => gradeArea.handleKey(event)
                        KidText {
                            anchors.centerIn: parent
                            text: L10n.format("kidPairYearNumber", [String(index + 1)])
                            wrapMode: Text.NoWrap
                            textStyle: screen.kidTheme.text.titleSmall.withColor(parent.selected ? screen.k.onPrimary : screen.k.ink)
                        }
                        KitPressArea {
                            id: gradeArea
                            onActivated: vm.selectGrade(index + 1)
                        }
                    }
                }
            }
            KidPrimaryButton {
                objectName: "kidGuardianSaveGrade"
                width: parent.width
                buttonHeight: 48
                label: L10n.s.kidGuardianSaveGrade
                pressAction: vm.canSaveGrade ? (() => vm.saveGrade()) : null
            }
        }
        KidSectionLabel { width: parent.width; text: L10n.s.kidGuardianPauseLabel }
        KidCard {
            width: parent.width
            KidText {
                width: parent.width
                text: L10n.s.kidGuardianPauseBody
                textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.ink)
            }
            KidPrimaryButton {
                objectName: "kidGuardianPause"
                width: parent.width
                buttonHeight: 48
                glyph: Icons.lock
                label: L10n.s.kidGuardianPauseButton
                pressAction: vm.busy ? null : (() => vm.pause())
            }
        }
        KidText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.versionText
            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
        }
    }

    KitAnnouncement {
        id: openedSpoken
        parent: screen
        follows: false
        text: vm.unlocked ? L10n.s.kidGuardianTitle : ""
    }
    KidSnack { id: snack; parent: screen }
}
