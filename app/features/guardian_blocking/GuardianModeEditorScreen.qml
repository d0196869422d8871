import QtQuick
import Murvello

// The guardian's mode editor, from "/resp/bloqueio/modo?aparelho=…&modo=…":
// the child's device and parental set are resolved from the route first; a
// device or set that is gone shows "This mode no longer exists".
Rectangle {
    id: screen
    objectName: "guardianModeEditorScreen"
    property var theme: Design.theme
    property var port: AppContext.guardianPort
    property var services: AppContext.blocking
    property var routePage: null
    property string deviceId: routePage && routePage.query && routePage.query.aparelho ? routePage.query.aparelho : ""
    property string modeId: routePage && routePage.query && routePage.query.modo ? routePage.query.modo : ""
    readonly property alias viewModel: vm
    // What the page is called where it is pushed (a screen reader's dialog name).
    readonly property string title: screen.modeId !== "" ? L10n.s.modesTitleEdit : L10n.s.modesTitleNew
    readonly property var editor: editorLoader.item
    color: theme.colors.background

    function close() {
        if (AppContext.appRouter && AppContext.appRouter.canPop) AppContext.appRouter.pop()
    }

    GuardianBlockingViewModel {
        id: vm
        byRoute: true
        routeDeviceId: screen.deviceId
        port: screen.port
        services: screen.services
    }

    PulseHeader {
        id: header
        visible: vm.state !== GuardianBlockingViewModel.Editor
        width: parent.width
        title: screen.modeId !== "" ? L10n.s.modesTitleEdit : L10n.s.modesTitleNew
        showBack: true
        backAction: () => screen.close()
    }

    Column {
        visible: vm.state !== GuardianBlockingViewModel.Editor
        anchors.top: header.bottom
        anchors.topMargin: 16
        x: 20
        width: parent.width - 40
        SkeletonList {
            objectName: "guardianModeEditorLoading"
            visible: vm.state === GuardianBlockingViewModel.Loading || vm.state === GuardianBlockingViewModel.TargetLoading || vm.state === GuardianBlockingViewModel.DocumentLoading
            width: parent.width
            count: 4
        }
        LoadFailure {
            objectName: "guardianModeEditorFailed"
            visible: vm.state === GuardianBlockingViewModel.TargetFailed || vm.state === GuardianBlockingViewModel.DocumentFailed
            width: parent.width
            retryAction: () => vm.retry()
        }
        EmptyState {
            objectName: "guardianModeEditorMissing"
            visible: vm.state === GuardianBlockingViewModel.NoDevice || vm.state === GuardianBlockingViewModel.NoRules
            width: parent.width
            icon: Icons.fileX
            title: L10n.s.modesGone
            message: L10n.s.modesGoneBody
            actionLabel: L10n.s.modesBack
            action: () => screen.close()
        }
    }

    Loader {
        id: editorLoader
        anchors.fill: parent
        visible: vm.state === GuardianBlockingViewModel.Editor
        active: vm.subject !== null
        sourceComponent: ModeEditorScreen {
            services: screen.services
            subject: vm.subject
            modeId: screen.modeId
        }
    }
}
