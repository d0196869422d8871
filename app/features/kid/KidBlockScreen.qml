import QtQuick
import Murvello

// What a child sees when something is blocked: why, when it opens, how to earn
// coins, the trade and asking for 15 more minutes. Texts and decisions come
// from KidBlockViewModel.
KidPage {
    id: screen
    objectName: "kidBlockScreen"
    property var port: AppContext.kidBlockPort
    property var homePort: AppContext.kidHomePort
    property var router: AppContext.appRouter
    property var routePage: null
    readonly property var query: routePage && routePage.query ? routePage.query : ({})
    readonly property alias viewModel: vm
    readonly property alias snackText: snack.text

    title: vm.title
    backAction: () => {
        if (!screen.router) return
        if (screen.router.canPop) screen.router.pop()
        else screen.router.go("/crianca")
    }

    KidBlockViewModel {
        id: vm
        port: screen.port
        homePort: screen.homePort
        query: screen.query
        onSnack: (text) => snack.show(text)
    }
    Component.onCompleted: vm.start()
    property bool asked: false
    readonly property bool requestPending: vm.requestPending
    onRequestPendingChanged: if (requestPending && asked) { asked = false; sentSpoken.say() }

    KidIconTile {
        objectName: "kidBlockIcon"
        size: 84
        anchors.horizontalCenter: parent.horizontalCenter
        gradient: screen.k.primaryGradient
        glyph: vm.iconKind === KidBlockViewModel.Quota ? Icons.timer
             : vm.iconKind === KidBlockViewModel.Mode ? Icons.moon
             : vm.iconKind === KidBlockViewModel.Schedule ? Icons.clock
             : vm.iconKind === KidBlockViewModel.Site ? Icons.globeLock : Icons.lock
    }
    KidText {
        objectName: "kidBlockMessage"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: vm.message
        textStyle: screen.kidTheme.text.bodyLarge.withColor(screen.k.inkSoft)
    }

    // Opening time.
    KidCard {
        objectName: "kidBlockOpening"
        visible: vm.opening.length > 0
        width: parent.width
        Row {
            width: parent.width
            spacing: 12
            KidIconTile { size: 42; glyph: Icons.clock; anchors.verticalCenter: parent.verticalCenter }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                KidText {
                    text: L10n.s.kidBlockOpens
                    textStyle: screen.kidTheme.text.labelLarge.withColor(screen.k.inkMuted)
                }
                KidText {
                    objectName: "kidBlockOpeningTime"
                    text: vm.opening
                    textStyle: screen.kidTheme.text.titleLarge.withColor(screen.k.ink)
                }
            }
        }
    }

    // Earning time.
    KidCard {
        width: parent.width
        Item {
            width: parent.width
            height: Math.max(earnTitle.implicitHeight, coinPill.implicitHeight)
            KidText {
                id: earnTitle
                width: parent.width - coinPill.width - 12
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.s.kidBlockEarnTitle
                textStyle: screen.kidTheme.text.titleMedium.withColor(screen.k.ink)
            }
            KidCoinPill {
                id: coinPill
                objectName: "kidBlockCoins"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: vm.coinsText
            }
        }
        Repeater {
            model: [
                { name: "Lessons", title: L10n.s.kidBlockLessons, body: L10n.s.kidBlockLessonsBody,
                  pill: "+60", glyph: Icons.bookOpenText, to: "/crianca/licoes" },
                { name: "Games", title: L10n.s.kidBlockGames, body: L10n.s.kidBlockGamesBody,
                  pill: "+30", glyph: Icons.gamepad2, to: "/crianca/jogos" }
            ]
            delegate: Rectangle {
                objectName: "kidBlockEarn" + modelData.name
                width: parent.width
                height: 64
                radius: 18
                color: screen.k.surface
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title + ". " + modelData.body
                Accessible.description: modelData.pill
                activeFocusOnTab: true
                Keys.onPressed: (event) => earnArea.handleKey(event)
                Row {
                    x: 12
                    width: parent.width - 24
                    height: parent.height
                    spacing: 12
                    KidIconTile { size: 40; glyph: modelData.glyph; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        width: parent.width - 52 - earnPill.width - 12
                        anchors.verticalCenter: parent.verticalCenter
                        KidText {
                            width: parent.width
                            text: modelData.title
                            textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                        }
                        KidText {
                            width: parent.width
                            text: modelData.body
                            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
                        }
                    }
                    KidCoinPill {
                        id: earnPill
                        text: modelData.pill
                        background: screen.k.surfaceAlt
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                KitPressArea {
                    id: earnArea
                    onActivated: if (screen.router) screen.router.go(modelData.to)
                }
            }
        }
        KidPrimaryButton {
            objectName: "kidBlockTrade"
            visible: vm.showsTrade
            width: parent.width
            glyph: Icons.repeat
            label: L10n.s.kidTradeButton
            busy: vm.trading
            disabledHint: vm.tradeHint
            pressAction: vm.tradeEnabled ? (() => vm.trade()) : null
        }
        KidText {
            objectName: "kidBlockCoinsNote"
            visible: !vm.showsTrade
            width: parent.width
            text: L10n.s.kidBlockCoinsNote
            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
        }
    }

    // Asking for time.
    KidNotice {
        objectName: "kidBlockNotAnApp"
        visible: !vm.asksTime
        width: parent.width
        message: L10n.s.kidBlockNotAnApp
    }
    Column {
        visible: vm.asksTime
        width: parent.width
        spacing: 10
        KidPrimaryButton {
            objectName: "kidBlockAsk"
            visible: !vm.granted
            width: parent.width
            glyph: vm.requestPending ? Icons.timer : Icons.bellRing
            label: vm.requestLabel
            disabledHint: vm.requestHint
            pressAction: vm.requestEnabled ? (() => { screen.asked = true; vm.ask() }) : null
        }
        // The request sent from here is said with what comes next; the
        // button that says so keeps the focus.
        KitAnnouncement {
            id: sentSpoken
            parent: screen
            follows: false
            text: vm.requestPending ? [vm.requestLabel, vm.requestHint, vm.requestNotice]
                                          .filter((part) => part.length > 0).join(". ") : ""
        }
        KidText {
            objectName: "kidBlockAskWarning"
            visible: vm.requestEnabled && vm.requestHintWarning
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.requestHint
            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.warning)
        }
        KidNotice {
            objectName: "kidBlockRequestState"
            visible: vm.requestNotice.length > 0
            width: parent.width
            warning: vm.requestNoticeWarning
            glyph: vm.requestNoticeWarning ? Icons.clockAlert : Icons.info
            message: vm.requestNotice
        }
        KidText {
            objectName: "kidBlockGoodUntil"
            visible: vm.goodUntil.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: vm.goodUntil
            textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
        }
    }

    KidTextButton {
        objectName: "kidBlockGuardian"
        anchors.horizontalCenter: parent.horizontalCenter
        glyph: Icons.shieldUser
        label: L10n.s.kidBlockGuardian
        onTapped: if (screen.router) screen.router.push(vm.guardianLocation)
    }

    KidSnack { id: snack; parent: screen }
}
