import QtQuick
import Murvello

// The lessons tab: the subjects for the child's grade band, then the chosen
// subject's lessons. Every text and decision comes from KidLessonsViewModel.
KidPage {
    id: screen
    objectName: "kidLessonsScreen"
    property var port: AppContext.kidHomePort
    property var router: AppContext.appRouter
    property var routePage: null
    readonly property alias viewModel: vm

    title: vm.title
    subtitle: vm.subtitle
    backAction: vm.hasSelection ? (() => vm.clearSelection()) : null

    KidLessonsViewModel {
        id: vm
        port: screen.port
    }

    // A subject chosen (or left) hides the control that had the keyboard:
    // the focus goes on to the first control of what is shown now, so the
    // next Tab does not start again at the window's title bar.
    readonly property bool choosing: vm.state === KidLessonsViewModel.Subjects
    onChoosingChanged: Qt.callLater(screen.focusView)
    function focusView() {
        const held = screen.Window.activeFocusItem
        // Held by a control still shown: left there. Let go, it is held by
        // the screen or a focus scope around it (the page, the window).
        let around = false
        for (let it = screen; it; it = it.parent) if (it === held) around = true
        if (held && held.visible && !around) return
        const first = screen.nextItemInFocusChain(true)
        for (let it = first; it; it = it.parent) {
            if (it === screen) { first.forceActiveFocus(Qt.OtherFocusReason); return }
        }
    }

    KidNotice {
        visible: vm.state === KidLessonsViewModel.Failed
        width: parent.width
        warning: true
        glyph: Icons.cloudOff
        message: L10n.s.kidLessonsFailed
    }
    KidTextButton {
        objectName: "kidLessonsRetry"
        visible: vm.state === KidLessonsViewModel.Failed
        glyph: Icons.refreshCw
        label: L10n.s.kidHomeTryAgain
        onTapped: vm.retry()
    }
    KidLoading {
        visible: vm.state === KidLessonsViewModel.Loading || (vm.state === KidLessonsViewModel.Lessons && vm.lessonsLoading)
        width: parent.width
    }
    KidNotice {
        objectName: "kidLessonsNoBand"
        visible: vm.state === KidLessonsViewModel.NoBand
        width: parent.width
        message: L10n.s.kidLessonsNoBand
    }

    // Subject choice.
    Column {
        visible: vm.state === KidLessonsViewModel.Subjects
        width: parent.width
        spacing: 14
        KidCard {
            width: parent.width
            background: screen.k.primarySoft
            borderColor: screen.k.primaryLine
            Row {
                width: parent.width
                spacing: 12
                KidIconTile { size: 42; glyph: Icons.graduationCap; gradient: screen.k.primaryGradient }
                Column {
                    width: parent.width - 54
                    anchors.verticalCenter: parent.verticalCenter
                    KidText {
                        width: parent.width
                        text: L10n.s.kidLessonsBanner
                        textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                    }
                    KidText {
                        objectName: "kidLessonsBand"
                        width: parent.width
                        text: vm.bandName
                        textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
                    }
                }
            }
        }
        KidSectionLabel { width: parent.width; text: L10n.s.kidLessonsPickSubject }
        Grid {
            id: subjectGrid
            width: parent.width
            columns: 2
            spacing: 12
            Repeater {
                model: vm.subjects
                delegate: Rectangle {
                    objectName: "kidLessonsSubject" + index
                    width: (subjectGrid.width - 12) / 2
                    height: 128
                    radius: 22
                    color: screen.k.surface
                    border.width: 2
                    border.color: screen.k.border
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: model.name + ". " + model.line
                    Keys.onPressed: (event) => subjectArea.handleKey(event)
                    Column {
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 6
                        KidIconTile { size: 40; glyph: Icons.contentIcon(model.icon); color: screen.k.tint(model.tint) }
                        KidText {
                            width: parent.width
                            text: model.name
                            textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                        }
                        KidText {
                            width: parent.width
                            text: model.line
                            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
                        }
                    }
                    KitPressArea {
                        id: subjectArea
                        onActivated: vm.selectSubject(model.id)
                    }
                }
            }
        }
        Row {
            width: parent.width
            spacing: 10
            KitIcon { glyph: Icons.info; color: screen.k.inkMuted }
            KidText {
                width: parent.width - 30
                text: L10n.s.kidLessonsNote
                textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
            }
        }
    }

    // Lesson list.
    Column {
        visible: vm.state === KidLessonsViewModel.Lessons && !vm.lessonsLoading
        width: parent.width
        spacing: 12
        Repeater {
            model: vm.lessons
            delegate: Rectangle {
                objectName: "kidLessonRow" + index
                readonly property string status: model.status
                readonly property bool open: model.open
                width: parent.width
                height: 76
                radius: 20
                color: screen.k.surfaceAlt
                border.width: 2
                border.color: screen.k.border
                activeFocusOnTab: model.open
                Accessible.role: model.open ? Accessible.Button : Accessible.StaticText
                Accessible.name: model.semantics
                Keys.onPressed: (event) => lessonArea.handleKey(event)
                KidIconTile {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    size: 40
                    glyph: model.open ? Icons.bookOpenText : Icons.lock
                    color: model.open ? screen.k.tint(model.tint) : screen.k.hairline
                    glyphColor: model.open ? screen.k.onPrimary : screen.k.inkFaint
                }
                Column {
                    x: 68
                    width: parent.width - 110
                    anchors.verticalCenter: parent.verticalCenter
                    KidText {
                        width: parent.width
                        text: model.title
                        textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                    }
                    KidText {
                        width: parent.width
                        text: model.status
                        textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
                    }
                }
                KitIcon {
                    visible: model.open
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.chevronRight
                    color: screen.k.inkMuted
                }
                KitPressArea {
                    id: lessonArea
                    enabled: model.open
                    onActivated: if (screen.router) screen.router.go("/crianca/licoes/" + model.id)
                }
            }
        }
        Rectangle {
            objectName: "kidLessonsAnother"
            width: anotherRow.implicitWidth + 24
            height: 44
            radius: 22
            color: "transparent"
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: L10n.s.kidLessonsAnother
            Keys.onPressed: (event) => anotherArea.handleKey(event)
            Row {
                id: anotherRow
                anchors.centerIn: parent
                spacing: 8
                KitIcon { glyph: Icons.arrowLeft; color: screen.k.primary }
                KidText {
                    text: L10n.s.kidLessonsAnother
                    wrapMode: Text.NoWrap
                    textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.primary)
                }
            }
            KitPressArea {
                id: anotherArea
                onActivated: vm.clearSelection()
            }
        }
    }
}
