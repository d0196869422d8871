import QtQuick
import Murvello

// The shield over the whole window when the service has blocked something:
// what and by which rule, the breathing wait, the Breath offer and "Back to
// focus". Always dark. From 1024 px wide a centred card, else one column.
// Needs only the app context's `protection`.
FocusScope {
    id: screen
    objectName: "shieldScreen"
    property var shield: ({})
    // true after a trade, false from "Back to focus", undefined otherwise.
    signal closed(var result)
    readonly property var theme: Design.darkTheme
    readonly property alias viewModel: vm
    readonly property bool wide: width >= 1024
    focus: true
    opacity: 0
    Component.onCompleted: {
        opacity = 1
        forceActiveFocus()
        Qt.callLater(() => vm.start())
    }
    Behavior on opacity { NumberAnimation { duration: Design.motion(220) } }

    ShieldViewModel {
        id: vm
        port: AppContext.protection
        shield: screen.shield
        onMessage: (text) => snack.show(text)
        onOpenSpendSheet: (target, label) => spendSheet.openFor(target, label)
        onCloseRequested: (result) => screen.closed(result)
        onDismissRequested: screen.closed(undefined)
    }

    Keys.onEscapePressed: (event) => { event.accepted = true; if (vm.mayGoBack()) screen.closed(undefined) }
    Keys.onBackPressed: (event) => { event.accepted = true; if (vm.mayGoBack()) screen.closed(undefined) }

    // Everything below the shield stays untouchable while it is up.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true; onWheel: (w) => w.accepted = true }

    Rectangle {
        anchors.fill: parent
        color: screen.theme.colors.background
    }

    Loader {
        anchors.fill: parent
        sourceComponent: screen.wide ? wideLayout : narrowLayout
    }

    // --- shared pieces -------------------------------------------------------

    component Badge: Row {
        property var m
        property var t
        spacing: 8
        KitIcon { glyph: Icons.shield; size: 16; color: t.colors.pulseAccent; anchors.verticalCenter: parent.verticalCenter }
        KitText {
            objectName: "shieldBadge"
            text: m.badge
            textStyle: t.text.labelSmall.withWeight(700).withLetterSpacing(1.2).withColor(t.colors.pulseAccent)
        }
    }
    component Headline: KitText {
        property var m
        property var t
        objectName: "shieldHeadline"
        text: m.headline
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        textStyle: t.text.headlineMedium.withColor(t.colors.textPrimary)
        Accessible.role: Accessible.Heading
    }
    component RuleLine: KitText {
        property var t
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        textStyle: t.text.bodyMedium.withColor(t.colors.textMuted)
    }
    component Offer: Column {
        property var m
        property var t
        spacing: 12
        PulsePrimaryButton {
            objectName: "shieldSpend"
            theme: t
            width: parent.width
            visible: m.spendOffered
            label: m.spendLabel
            enabled: m.spendEnabled
            opacity: m.spendEnabled ? 1 : 0.45
            pressAction: m.spendEnabled ? (() => m.spend()) : null
        }
        KitText {
            objectName: "shieldQuietNote"
            width: parent.width
            visible: !m.spendOffered && m.quietNote !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: m.quietNote
            textStyle: t.text.bodySmall.withColor(t.colors.textMuted)
        }
        PulseGhostButton {
            objectName: "shieldBack"
            theme: t
            width: parent.width
            label: m.backLabel
            pressAction: () => m.back()
        }
        KitText {
            objectName: "shieldFooter"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: m.footer
            textStyle: t.text.labelSmall.withColor(t.colors.textSubtle)
        }
    }

    // --- one column --------------------------------------------------------------

    Component {
        id: narrowLayout
        Item {
            objectName: "shieldNarrow"
            // The soft halo behind the page.
            Rectangle {
                width: Math.min(parent.width, 640)
                height: width
                radius: width / 2
                anchors.horizontalCenter: parent.horizontalCenter
                y: -height * 0.6
                color: screen.theme.colors.brand
                opacity: 0.07
            }
            Flickable {
                id: scroller
                anchors.top: parent.top
                anchors.bottom: bottomArea.top
                width: parent.width
                contentHeight: upper.implicitHeight + 48
                clip: true
                Column {
                    id: upper
                    x: 24
                    y: 32
                    width: scroller.width - 48
                    spacing: 16
                    Badge { m: vm; t: screen.theme; anchors.horizontalCenter: parent.horizontalCenter }
                    AppInitialBadge {
                        objectName: "shieldInitials"
                        anchors.horizontalCenter: parent.horizontalCenter
                        theme: screen.theme
                        name: vm.label
                    }
                    Headline { m: vm; t: screen.theme; width: parent.width; horizontalAlignment: Text.AlignHCenter }
                    RuleLine {
                        t: screen.theme
                        objectName: "shieldRuleLine"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: vm.ruleLineNarrow
                    }
                    PulseCore {
                        objectName: "shieldRing"
                        visible: vm.hasRing
                        anchors.horizontalCenter: parent.horizontalCenter
                        theme: screen.theme
                        size: 180
                        progress: vm.ringProgress
                        breathing: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: vm.ringSpoken
                        Column {
                            anchors.centerIn: parent
                            KitText {
                                objectName: "shieldRingSeconds"
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: vm.ringText
                                textStyle: screen.theme.text.displaySmall.withColor(screen.theme.colors.textPrimary)
                            }
                            KitText {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: vm.ringWord
                                textStyle: screen.theme.text.labelSmall.withLetterSpacing(1.2).withColor(screen.theme.colors.textMuted)
                            }
                        }
                    }
                    KitText {
                        objectName: "shieldRingNote"
                        visible: vm.hasRing
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: vm.ringNote
                        textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
                    }
                }
            }
            Offer {
                id: bottomArea
                m: vm
                t: screen.theme
                x: 24
                width: parent.width - 48
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 24
            }
        }
    }

    // --- the wide card -------------------------------------------------------------

    Component {
        id: wideLayout
        Item {
            objectName: "shieldWide"
            // The backdrop: a dark gradient, dimmed.
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.darker(screen.theme.colors.pulseStart, 3.2) }
                    GradientStop { position: 1; color: screen.theme.colors.background }
                }
            }
            Rectangle { anchors.fill: parent; color: "#000000"; opacity: 0.35 }

            Rectangle {
                id: card
                objectName: "shieldCard"
                width: 520
                height: cardColumn.implicitHeight + 56
                anchors.centerIn: parent
                radius: 28
                color: screen.theme.colors.surface
                border.width: 1
                border.color: screen.theme.colors.border
                clip: true
                // The decorative header.
                Rectangle {
                    x: 32
                    y: 14
                    width: parent.width - 64
                    height: 4
                    radius: 2
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: screen.theme.colors.pulseStart }
                        GradientStop { position: 1; color: screen.theme.colors.pulseEnd }
                    }
                }
                Column {
                    id: cardColumn
                    x: 32
                    y: 32
                    width: card.width - 64
                    spacing: 16
                    Badge { m: vm; t: screen.theme }
                    Headline { m: vm; t: screen.theme; width: parent.width }
                    RuleLine {
                        t: screen.theme
                        objectName: "shieldRuleLine"
                        width: parent.width
                        text: vm.ruleLine
                    }
                    Row {
                        visible: vm.hasRing
                        spacing: 16
                        width: parent.width
                        PulseCore {
                            objectName: "shieldRing"
                            theme: screen.theme
                            size: 72
                            strokeWidth: 4
                            progress: vm.ringProgress
                            breathing: false
                            Accessible.role: Accessible.StaticText
                            Accessible.name: vm.ringSpoken
                            KitText {
                                objectName: "shieldRingSeconds"
                                anchors.centerIn: parent
                                text: vm.ringText
                                textStyle: screen.theme.text.titleMedium.withColor(screen.theme.colors.textPrimary)
                            }
                        }
                        KitText {
                            objectName: "shieldRingNote"
                            width: parent.width - 88
                            anchors.verticalCenter: parent.verticalCenter
                            wrapMode: Text.WordWrap
                            text: vm.ringNote
                            textStyle: screen.theme.text.bodySmall.withColor(screen.theme.colors.textMuted)
                        }
                    }
                    Item { width: 1; height: 4 }
                    Offer { m: vm; t: screen.theme; width: parent.width }
                }
            }
        }
    }

    SpendSheet {
        id: spendSheet
        objectName: "shieldSpendSheet"
        onFinished: (minutes) => vm.spendSheetClosed(minutes)
    }

    ProtectionSnack {
        id: snack
        objectName: "shieldSnackBar"
        theme: screen.theme
        parent: screen
    }
}
