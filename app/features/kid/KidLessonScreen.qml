import QtQuick
import Murvello

// The lesson player: one question at a time, then the score, the coin outcome
// and what came up. Every text and decision comes from KidLessonViewModel.
KidPage {
    id: screen
    objectName: "kidLessonScreen"
    property var port: AppContext.kidHomePort
    property var router: AppContext.appRouter
    property var routePage: null
    property string lessonId: routePage && routePage.params && routePage.params.id ? routePage.params.id : ""
    readonly property alias viewModel: vm

    // The next question (or the same played again) takes the focus to its first
    // answer, away from the button that has no action left, and is read: its
    // number and its text.
    readonly property int shownStep: vm.state === KidLessonViewModel.Question ? vm.stepIndex : -1
    property int lastStep: -1
    onShownStepChanged: {
        if (shownStep >= 0 && shownStep !== lastStep) Qt.callLater(screen.showNextStep, lastStep < 0)
        if (shownStep >= 0) lastStep = shownStep
    }
    // The page opens on the first answer, its question read as it shows.
    readonly property Item initialFocusItem: shownStep >= 0 && optionRepeater.count > 0 ? optionRepeater.itemAt(0) : null
    function showNextStep(opening) {
        const first = optionRepeater.itemAt(0)
        if (vm.state !== KidLessonViewModel.Question || !first) return
        // The question is said first, then the answer the focus lands on
        // (said the other way, the answer comes before its question).
        questionSpoken.text = vm.counter + ". " + vm.prompt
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
    backAction: () => { if (screen.router) screen.router.go("/crianca/licoes") }

    KidLessonViewModel {
        id: vm
        port: screen.port
        lessonId: screen.lessonId
    }

    KidNotice {
        visible: vm.state === KidLessonViewModel.Failed
        width: parent.width
        warning: true
        glyph: Icons.cloudOff
        message: L10n.s.kidLessonsFailed
    }
    KidTextButton {
        objectName: "kidLessonRetry"
        visible: vm.state === KidLessonViewModel.Failed
        glyph: Icons.refreshCw
        label: L10n.s.kidHomeTryAgain
        onTapped: vm.retry()
    }
    KidLoading { visible: vm.state === KidLessonViewModel.Loading; width: parent.width }
    KidNotice {
        objectName: "kidLessonMissing"
        visible: vm.state === KidLessonViewModel.Missing
        width: parent.width
        message: L10n.s.kidLessonMissing
    }

    // Question.
    Column {
        visible: vm.state === KidLessonViewModel.Question
        width: parent.width
        spacing: 14
        KidStepDots { width: parent.width; steps: vm.steps }
        KidText {
            objectName: "kidLessonCounter"
            // The question that follows another is read as it shows.
            KitAnnouncement { id: questionSpoken; follows: false }
            text: vm.counter
            textStyle: screen.kidTheme.mono(screen.k.inkMuted, 12)
        }
        KidText {
            objectName: "kidLessonPrompt"
            width: parent.width
            text: vm.prompt
            textStyle: screen.kidTheme.text.titleLarge.withColor(screen.k.ink)
        }
        // Rows kept by place: an answer or the next question changes them in
        // place, and the option that holds the keyboard's focus keeps it.
        Repeater {
            id: optionRepeater
            model: vm.options
            delegate: KidOption {
                objectName: "kidLessonOption" + index
                width: parent.width
                letter: model.letter
                label: model.text
                isRight: model.right
                chosen: model.chosen
                answered: vm.answered
                onTapped: vm.answer(index)
            }
        }
        KidText {
            objectName: "kidLessonGuidance"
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
            objectName: "kidLessonNext"
            width: parent.width
            label: vm.nextLabel
            pressAction: vm.answered ? (() => vm.next()) : null
        }
    }

    // Result.
    Column {
        visible: vm.state === KidLessonViewModel.Result
        width: parent.width
        spacing: 14
        KidResultHeader {
            width: parent.width
            score: vm.score
            gradientBadge: vm.earned
            earned: vm.earned
            heading: vm.heading
        }
        KidLoading { visible: vm.saving; width: parent.width }
        KidText {
            objectName: "kidLessonOutcome"
            visible: !vm.saving
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.outcomeText
            textStyle: screen.kidTheme.text.bodyLarge.withColor(vm.earned ? screen.k.success : screen.k.inkSoft)
        }
        KidSectionLabel { width: parent.width; text: L10n.s.kidLessonWhatCameUp }
        Repeater {
            model: vm.review
            delegate: Rectangle {
                width: parent.width
                height: reviewColumn.implicitHeight + 24
                radius: 18
                color: screen.k.surfaceAlt
                border.width: 2
                border.color: screen.k.border
                KitIcon {
                    x: 14
                    y: 12
                    glyph: model.right ? Icons.check : Icons.circleMinus
                    color: model.right ? screen.k.success : screen.k.warning
                }
                Column {
                    id: reviewColumn
                    x: 46
                    y: 12
                    width: parent.width - 60
                    KidText {
                        width: parent.width
                        text: model.prompt
                        textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                    }
                    KidText {
                        width: parent.width
                        text: model.answer
                        textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
                    }
                }
            }
        }
        KidPrimaryButton {
            objectName: "kidLessonAnotherSubject"
            width: parent.width
            label: L10n.s.kidLessonsAnother
            pressAction: () => { if (screen.router) screen.router.go("/crianca/licoes") }
        }
        KidTextButton {
            objectName: "kidLessonRedo"
            anchors.horizontalCenter: parent.horizontalCenter
            label: L10n.s.kidLessonRedoButton
            onTapped: vm.redo()
        }
    }
}
