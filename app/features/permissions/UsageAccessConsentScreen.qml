import QtQuick
import Murvello

// What usage access reads and who sees it, before the permission is asked.
// `closed(allowed)` answers the caller: true only after a successful Allow.
AppScaffold {
    id: screen
    objectName: "usageAccessConsentScreen"
    property var port: AppContext.usageConsentPort
    property string pendingAudience
    readonly property alias viewModel: vm
    signal closed(bool allowed)

    title: L10n.s.permissionsUsageTitle
    // Back is a "no", like "Not now" (and, like it, not while busy).
    router: ({ canPop: true, pop: function() { if (!vm.busy) screen.closed(false) } })

    UsageConsentViewModel {
        id: vm
        port: screen.port
        pendingAudience: screen.pendingAudience
        onClosed: (allowed) => screen.closed(allowed)
        onMessage: (text) => note.text = text
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: body.implicitHeight + 48
        clip: true
        Column {
            id: body
            width: Math.min(flick.width - 40, 560)
            x: (flick.width - width) / 2
            y: 16
            spacing: 14
            KitIcon { glyph: Icons.chartColumn; size: 32; color: Design.theme.colors.brand }
            KitText { width: parent.width; wrapMode: Text.WordWrap; text: L10n.s.permissionsUsageHeading
                      textStyle: Design.theme.text.headlineSmall; Accessible.role: Accessible.Heading }
            KitText { width: parent.width; wrapMode: Text.WordWrap; text: vm.intro }
            SkeletonList { visible: vm.loading; width: parent.width; count: 3 }
            Column {
                visible: !vm.loading
                width: parent.width
                spacing: 14
                PulseCard {
                    width: parent.width
                    Column {
                        width: parent.width
                        spacing: 8
                        MonoKicker { text: L10n.s.permissionsUsageRead }
                        Repeater {
                            model: vm.readItems
                            delegate: Row {
                                width: parent.width
                                spacing: 8
                                KitIcon { glyph: Icons.eye; size: 16 }
                                KitText { width: parent.width - 24; wrapMode: Text.WordWrap; text: model.text }
                            }
                        }
                    }
                }
                PulseCard {
                    width: parent.width
                    Column {
                        width: parent.width
                        spacing: 8
                        MonoKicker { text: L10n.s.permissionsUsageNotRead }
                        Row {
                            width: parent.width
                            spacing: 8
                            KitIcon { glyph: Icons.eyeOff; size: 16 }
                            KitText { width: parent.width - 24; wrapMode: Text.WordWrap
                                      text: L10n.s.permissionsUsageNotReadItem }
                        }
                    }
                }
                MonoKicker { text: L10n.s.permissionsUsageWho }
                PulseNote { width: parent.width; tone: vm.noteTone; icon: Icons.userRound; text: vm.note }
            }
            PulseNote { id: note; objectName: "usageConsentFailure"; visible: text !== ""; width: parent.width
                        tone: "caution"; icon: Icons.info }
        }
    }

    bottomArea: Column {
        width: screen.width
        spacing: 6
        PulsePrimaryButton {
            objectName: "usageConsentAllow"
            x: 20
            width: parent.width - 40
            label: L10n.s.permissionsUsageAllow
            enabled: !vm.loading
            busy: vm.busy
            pressAction: function() { vm.allow() }
        }
        PulseTextAction {
            objectName: "usageConsentNotNow"
            anchors.horizontalCenter: parent.horizontalCenter
            label: L10n.s.permissionsUsageNotNow
            enabled: !vm.busy
            pressAction: function() { screen.closed(false) }
        }
        Item { width: 1; height: 8 }
    }
}
