import QtQuick
import Murvello

// The lessons tab: the subjects for the child's grade band, then the chosen
// subject's lessons. Every text and decision comes from KidLessonsViewModel.
KidPage {
    id: screen
    objectName: "kidLessonsScreen"
    property var port: typeof kidHomePort !== "undefined" ? kidHomePort : null
    property var router: typeof appRouter !== "undefined" ? appRouter : null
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
    readonly property bool choosing: vm.state === "subjects"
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
        visible: vm.state === "failed"
        width: parent.width
        warning: true
        glyph: Icons.cloudOff
        message: L10n.s.kidLessonsFailed
    }
    KidTextButton {
        objectName: "kidLessonsRetry"
        visible: vm.state === "failed"
        glyph: Icons.refreshCw
        label: L10n.s.kidHomeTryAgain
        onTapped: vm.retry()
    }
    KidLoading {
        visible: vm.state === "loading" || (vm.state === "lessons" && vm.lessonsLoading)
        width: parent.width
    }
    KidNotice {
        objectName: "kidLessonsNoBand"
        visible: vm.state === "noBand"
        width: parent.width
        message: L10n.s.kidLessonsNoBand
    }

    // Subject choice.
    Column {
        visible: vm.state === "subjects"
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
        KidGrid {
            id: subjectGrid
            width: parent.width
            columns: 2
            gap: 12
            Repeater {
                model: vm.subjects
                delegate: Rectangle {
                    objectName: "kidLessonsSubject" + index
                    implicitHeight: 128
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
        visible: vm.state === "lessons" && !vm.lessonsLoading
        width: parent.width
        spacing: 12
        Repeater {
            model: vm.lessons
            delegate: KidRow {
                id: lessonRow
                objectName: "kidLessonRow" + index
                readonly property string status: model.status
                readonly property bool open: model.open
                readonly property string lessonId: model.id
                readonly property string tintName: model.tint
                width: parent.width
                kidTheme: screen.kidTheme
                cornerRadius: 20
                background: screen.k.surfaceAlt
                title: model.title
                subtitle: model.status
                accessibilityLabel: model.semantics
                tapAction: open ? function() { if (screen.router) screen.router.go("/crianca/licoes/" + lessonRow.lessonId) } : null
                leading: Component {
                    KidIconTile {
                        size: 40
                        glyph: lessonRow.open ? Icons.bookOpenText : Icons.lock
                        color: lessonRow.open ? screen.k.tint(lessonRow.tintName) : screen.k.hairline
                        glyphColor: lessonRow.open ? screen.k.onPrimary : screen.k.inkFaint
                    }
                }
                trailing: open ? chevron : null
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

    Component {
        id: chevron
        KitIcon { glyph: Icons.chevronRight; color: screen.k.inkMuted }
    }
}
