import QtQuick
import Murvello

// "Hours": the schedule of one rule of this device's own set, from the route
// "/blocklist/schedule/:id". A rule that is not there (still loading, or
// removed) shows the not-found state.
Rectangle {
    id: screen
    objectName: "scheduleEditorScreen"
    property var theme: Design.theme
    property var services: AppContext.blocking
    property var routePage: null
    property string ruleId: routePage && routePage.params && routePage.params.id ? routePage.params.id : ""
    // Another device's set, when opened over the parental rules screen.
    property string ruleSetId
    property string devicePlatform
    // Opened in a page host: closing asks the host, not the router.
    property bool hosted: false
    // Its name in a page host.
    readonly property string title: L10n.s.blockingHours
    signal closed()
    readonly property alias viewModel: vm
    readonly property alias form: form
    color: theme.colors.background

    function close() {
        if (screen.hosted) return screen.closed()
        if (AppContext.appRouter && AppContext.appRouter.canPop) AppContext.appRouter.pop()
    }

    ScheduleEditorViewModel {
        id: vm
        services: screen.services
        ruleId: screen.ruleId
        ruleSetId: screen.ruleSetId
        devicePlatform: screen.devicePlatform
        onSaved: (message) => {
            if (screen.services) screen.services.messenger.show(message)
            // Not from inside the view model's own signal: closing destroys it.
            Qt.callLater(screen.close)
        }
        onFailed: (message) => { if (screen.services) screen.services.messenger.show(message) }
    }

    PulseHeader {
        id: header
        width: parent.width
        title: screen.title
        showBack: true
        backAction: () => screen.close()
    }

    EmptyState {
        objectName: "scheduleNotFound"
        visible: !vm.found
        anchors.top: header.bottom
        anchors.topMargin: 24
        x: 20
        width: parent.width - 40
        icon: Icons.fileX
        title: L10n.s.blockingRuleGoneTitle
        message: L10n.s.blockingRuleGoneBody
        actionLabel: L10n.s.blockingBack
        action: () => screen.close()
    }

    Flickable {
        id: flick
        visible: vm.found
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: bar.top }
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: body
            x: 20
            y: 16
            width: Math.min(flick.width - 40, 720)
            spacing: 16
            Row {
                spacing: 10
                KitIcon {
                    glyph: vm.targetKind === 0 ? Icons.layers : (vm.targetKind === 1 ? Icons.globe : Icons.shapes)
                    size: 18
                    color: screen.theme.colors.textMuted
                }
                KitText {
                    objectName: "scheduleRuleHeader"
                    text: vm.ruleHeader
                    textFormat: Text.PlainText
                    textStyle: screen.theme.text.titleSmall
                }
            }
            ScheduleForm {
                id: form
                objectName: "scheduleForm"
                width: parent.width
                viewModel: vm
            }
        }
    }

    Rectangle {
        id: bar
        visible: vm.found
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: visible ? 86 : 0
        color: screen.theme.colors.background
        PulseDivider { width: parent.width }
        PulsePrimaryButton {
            objectName: "scheduleSave"
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(parent.width - 40, 320)
            label: L10n.s.blockingSaveSchedule
            leadingIcon: Icons.check
            busy: vm.saving
            pressAction: () => vm.save()
        }
    }
}
