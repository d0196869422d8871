import QtQuick
import Murvello

// The protection page ("protection"): the friction and protection sections,
// without the family row.
AppScaffold {
    id: screen
    objectName: "protectionSettingsScreen"
    property var port: AppContext.settingsPort
    property var routePage: null
    readonly property alias snackText: snack.text
    readonly property alias pageHost: pageHost
    router: AppContext.appRouter
    title: L10n.s.settingsProtectionTitle

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: list.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: list
            x: 20
            y: 16
            width: Math.min(flick.width - 40, 720)
            spacing: 24
            KitText {
                objectName: "protectionIntro"
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.settingsProtectionIntro
                textStyle: screen.theme.text.bodyMedium.withColor(screen.theme.colors.textMuted)
            }
            FrictionSection {
                objectName: "protectionFriction"
                width: parent.width
                controller: screen.port ? screen.port.ownRuleSet : null
                onMessage: (text) => snack.show(text)
            }
            ProtectionSection {
                objectName: "protectionSection"
                width: parent.width
                showFamily: false
                controller: screen.port ? screen.port.ownRuleSet : null
                capabilities: screen.port ? screen.port.capabilities : null
                permissions: screen.port ? screen.port.permissionStatus : null
                router: screen.router
                onPinRequested: (requireCurrent) => pageHost.openPage(
                    "qrc:/Murvello/features/pin/PinScreen.qml", { requireCurrent: requireCurrent })
            }
        }
    }

    SettingsPageHost { id: pageHost; objectName: "protectionPageHost"; onMessage: (text) => snack.show(text) }
    SettingsSnackBar { id: snack; objectName: "protectionSnackBar" }
}
