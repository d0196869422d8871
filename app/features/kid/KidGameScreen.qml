import QtQuick
import Murvello

// The game player: the day's rounds one at a time, then the score and the
// coin outcome. Every text and decision comes from KidGameViewModel.
KidPage {
    id: screen
    objectName: "kidGameScreen"
    property var port: AppContext.kidHomePort
    property var router: AppContext.appRouter
    property var routePage: null
    property string gameId: routePage && routePage.params && routePage.params.id ? routePage.params.id : ""
    readonly property alias viewModel: vm

    // The next round (or the same played again) takes the focus to its first
    // answer, away from the button that has no action left, and is read: its
    // number and its text.
    readonly property int shownStep: vm.state === KidGameViewModel.Round ? vm.stepIndex : -1
    property int lastStep: -1
    onShownStepChanged: {
        if (shownStep >= 0 && shownStep !== lastStep) Qt.callLater(screen.showNextStep, lastStep < 0)
        if (shownStep >= 0) lastStep = shownStep
    }
    // The page opens on the first answer, its question read as it shows.
    readonly property Item initialFocusItem: shownStep >= 0 && optionRepeater.count > 0 ? optionRepeater.itemAt(0) : null
    function showNextStep(opening) {
        const first = optionRepeater.itemAt(0)
        if (vm.state !== KidGameViewModel.Round || !first) return
        // The question is said first, then the answer the focus lands on
        // (said the other way, the answer comes before its question).
        questionSpoken.text = vm.counter + ". " + vm.prompt
                              + (vm.sequenceSemantics.length > 0 ? ". " + vm.sequenceSemantics : "")
        questionSpoken.announce()
        // From the spent button, or from one the result took away with it; on
        // opening, from wherever the page put it before the question came.
        const at = screen.Window.activeFocusItem
        const button = nextButton.children[0]
        if (opening && at !== first && !screen.holds(at)) {
            first.forceActiveFocus(Qt.TabFocusReason)
        } else if (at === button || (at && !at.visible)) {
            let byPointer = false
            for (let i = 0; i < at.children.length; ++i)
                if (at.children[i].pointerFocus === true) byPointer = true
            first.forceActiveFocus(byPointer ? Qt.OtherFocusReason : Qt.TabFocusReason)
        }
    }

    // On opening, a focus the user moved on to an answer stays there.
    function holds(item) {
        for (let i = 0; i < optionRepeater.count; ++i) if (optionRepeater.itemAt(i) === item) return true
        return false
    }

    title: vm.title
    subtitle: vm.subtitle
    backAction: () => { if (screen.router) screen.router.go("/crianca/jogos") }

    KidGameViewModel {
        id: vm
        port: screen.port
        gameId: screen.gameId
    }

    KidNotice {
        visible: vm.state === KidGameViewModel.Failed
        width: parent.width
        warning: true
        glyph: Icons.cloudOff
        message: L10n.s.kidGamesFailed
    }
    KidTextButton {
        objectName: "kidGameRetry"
        visible: vm.state === KidGameViewModel.Failed
        glyph: Icons.refreshCw
        label: L10n.s.kidHomeTryAgain
        onTapped: vm.retry()
    }
    KidLoading { visible: vm.state === KidGameViewModel.Loading; width: parent.width }
    KidNotice {
        objectName: "kidGameMissing"
        visible: vm.state === KidGameViewModel.Missing
        width: parent.width
        message: L10n.s.kidGameMissingNotice
    }

    Column {
        visible: vm.state === KidGameViewModel.Round
        width: parent.width
        spacing: 14
        KidStepDots { width: parent.width; steps: vm.steps }
        KidText {
            objectName: "kidGameCounter"
            // The question that follows another is read as it shows.
            KitAnnouncement { id: questionSpoken; follows: false }
            text: vm.counter
            textStyle: screen.kidTheme.mono(screen.k.inkMuted, 12)
        }
        KidText {
            width: parent.width
            text: vm.prompt
            textStyle: screen.kidTheme.text.titleLarge.withColor(screen.k.ink)
        }
        Flow {
            width: parent.width
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: vm.sequenceSemantics
            Repeater {
                model: vm.sequence
                delegate: Rectangle {
                    required property string text
                    readonly property bool separator: text === "·"
                    readonly property bool gap: text === "?"
                    width: separator ? pieceText.implicitWidth : Math.max(46, pieceText.implicitWidth + 20)
                    height: 52
                    radius: 14
                    color: separator ? "transparent" : screen.k.surfaceAlt
                    border.width: separator ? 0 : (gap ? 3 : 2)
                    border.color: gap ? screen.k.primary : screen.k.border
                    Accessible.ignored: true
                    KidText {
                        id: pieceText
                        anchors.centerIn: parent
                        text: parent.text
                        wrapMode: Text.NoWrap
                        textStyle: screen.kidTheme.text.titleLarge.withColor(parent.gap ? screen.k.primary : screen.k.ink)
                    }
                }
            }
        }
        Grid {
            id: optionGrid
            width: parent.width
            columns: 2
            spacing: 12
            // Rows kept by place: an answer or the next question changes them in
            // place, and the option that holds the keyboard's focus keeps it.
            Repeater {
                id: optionRepeater
                model: vm.options
                delegate: KidOption {
                    objectName: "kidGameOption" + index
                    width: (optionGrid.width - 12) / 2
                    label: model.text
                    isRight: model.right
                    chosen: model.chosen
                    answered: vm.answered
                    onTapped: vm.answer(index)
                }
            }
        }
        KidText {
            objectName: "kidGameGuidance"
            // The verdict on an answer is spoken as it shows; focus stays on the answer.
            Accessible.ignored: vm.answered
            KitAnnouncement { text: vm.answered ? vm.guidance : "" }
            width: parent.width
            text: vm.guidance
            textStyle: screen.kidTheme.text.bodyMedium.withColor(
                vm.guidanceTone === "success" ? screen.k.success
                : vm.guidanceTone === "warning" ? screen.k.warning : screen.k.inkMuted)
        }
        KidPrimaryButton {
            id: nextButton
            objectName: "kidGameNext"
            width: parent.width
            label: vm.nextLabel
            pressAction: vm.answered ? (() => vm.next()) : null
        }
    }

    Column {
        visible: vm.state === KidGameViewModel.Result
        width: parent.width
        spacing: 14
        KidResultHeader {
            width: parent.width
            score: vm.score
            gradientBadge: vm.win
            earned: vm.earned
            heading: vm.heading
        }
        KidLoading { visible: vm.saving; width: parent.width }
        KidText {
            objectName: "kidGameOutcome"
            visible: !vm.saving
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.outcomeText
            textStyle: screen.kidTheme.text.bodyLarge.withColor(vm.earned ? screen.k.success : screen.k.inkSoft)
        }
        KidText {
            objectName: "kidGameAlreadyPaid"
            visible: vm.alreadyPaid
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: L10n.s.kidGameAlreadyPaidNote
            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
        }
        KidPrimaryButton {
            objectName: "kidGamePlayAgain"
            width: parent.width
            label: L10n.s.kidGamePlayAgain
            pressAction: () => vm.replay()
        }
        KidTextButton {
            anchors.horizontalCenter: parent.horizontalCenter
            label: L10n.s.kidGameAnother
            onTapped: if (screen.router) screen.router.go("/crianca/jogos")
        }
    }
}
