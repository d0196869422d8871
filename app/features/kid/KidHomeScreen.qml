import QtQuick
import Murvello

// The kid home: greeting header with the coin card, then the earn cards, the
// quests, the badges, the week, the grade's subjects, the tip and the way into the guardian area.
// Every text and decision comes from KidHomeViewModel.
Rectangle {
    id: screen
    objectName: "kidHomeScreen"
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property var port: AppContext.kidHomePort
    property var router: AppContext.appRouter
    property var routePage: null
    readonly property alias viewModel: vm
    readonly property alias snackText: snack.text
    // Its first control (an earn card) says nothing of where the child is.
    readonly property string spokenOnOpen: L10n.s.navHome

    color: k.surface

    KidHomeViewModel {
        id: vm
        port: screen.port
        onMessage: (text) => snack.show(text)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: page.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: page
            width: flick.width

            // Header on the hero gradient, bottom corners rounded.
            Item {
                width: parent.width
                height: headerColumn.implicitHeight + 48
                KitGradientBox {
                    anchors.fill: parent
                    anchors.topMargin: -32
                    radius: 32
                    fill: screen.k.heroGradient
                }
                Column {
                    id: headerColumn
                    x: 20
                    y: 24
                    width: parent.width - 40
                    spacing: 24
                    Row {
                        width: parent.width
                        spacing: 14
                        Rectangle {
                            width: 48
                            height: 48
                            radius: 16
                            color: screen.k.glass
                            KidText {
                                anchors.centerIn: parent
                                visible: vm.avatarLetter.length > 0
                                text: vm.avatarLetter
                                wrapMode: Text.NoWrap
                                textStyle: screen.kidTheme.text.titleLarge.withColor(screen.k.primary)
                            }
                            KitIcon {
                                anchors.centerIn: parent
                                visible: vm.avatarLetter.length === 0
                                glyph: Icons.userRound
                                color: screen.k.primary
                            }
                        }
                        Column {
                            width: parent.width - 62 - (streakChip.visible ? streakChip.width + 14 : 0)
                            anchors.verticalCenter: parent.verticalCenter
                            KidText {
                                objectName: "kidHomeGreeting"
                                width: parent.width
                                text: vm.greeting
                                textStyle: screen.kidTheme.text.headlineSmall.withColor(screen.k.onPrimary)
                            }
                            KidText {
                                objectName: "kidHomeSubtitle"
                                width: parent.width
                                visible: text.length > 0
                                text: vm.subtitle
                                textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.onPrimary)
                            }
                        }
                        Rectangle {
                            id: streakChip
                            objectName: "kidHomeStreak"
                            visible: vm.hasStreak
                            width: streakRow.implicitWidth + 20
                            height: 34
                            radius: 17
                            color: screen.k.glass
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: vm.streakLabel
                            Row {
                                id: streakRow
                                anchors.centerIn: parent
                                spacing: 4
                                KitIcon { glyph: Icons.flame; color: screen.k.sun; size: 18 }
                                KidText {
                                    text: String(vm.streak)
                                    wrapMode: Text.NoWrap
                                    textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }

                    // Coin card.
                    Rectangle {
                        objectName: "kidHomeCoinCard"
                        width: parent.width
                        height: coinColumn.implicitHeight + 40
                        radius: 24
                        color: screen.k.surfaceAlt
                        Column {
                            id: coinColumn
                            x: 20
                            y: 20
                            width: parent.width - 40
                            spacing: 12
                            Item {
                                width: parent.width
                                height: Math.max(coinText.implicitHeight, 56)
                                Column {
                                    id: coinText
                                    anchors.left: parent.left
                                    KidSectionLabel { text: L10n.s.kidHomeYourCoins; width: 200 }
                                    Row {
                                        spacing: 8
                                        KidText {
                                            objectName: "kidHomeCoins"
                                            text: vm.coinsFigure
                                            wrapMode: Text.NoWrap
                                            textStyle: screen.kidTheme.text.displaySmall.withColor(screen.k.ink)
                                        }
                                        KidText {
                                            text: L10n.s.kidHomeCoinsWord
                                            wrapMode: Text.NoWrap
                                            textStyle: screen.kidTheme.text.titleMedium.withColor(screen.k.inkSoft)
                                        }
                                    }
                                }
                                KidIconTile {
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    size: 56
                                    glyph: Icons.sparkles
                                    gradient: screen.k.coinGradient
                                }
                            }
                            KidProgressBar {
                                objectName: "kidHomeCoinBar"
                                width: parent.width
                                value: vm.coinsFraction
                                semanticsLabel: vm.coinsSemantics
                            }
                            KidText {
                                objectName: "kidHomeStatus"
                                width: parent.width
                                text: vm.statusLine
                                textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.inkSoft)
                            }
                            KidPrimaryButton {
                                objectName: "kidHomeTrade"
                                visible: vm.tradeVisible
                                width: parent.width
                                buttonHeight: 50
                                glyph: Icons.repeat
                                label: L10n.s.kidTradeButton
                                busy: vm.busy
                                pressAction: vm.tradeEnabled ? (() => vm.trade()) : null
                                disabledHint: vm.tradeHint
                            }
                        }
                    }
                }
            }

            // Body.
            Column {
                x: 20
                width: parent.width - 40
                topPadding: 24
                bottomPadding: 32
                spacing: 16

                KidUpdateCard { objectName: "kidUpdateCard"; width: parent.width }
                KidNotice {
                    objectName: "kidHomeNoRules"
                    visible: vm.showNoRules
                    width: parent.width
                    title: L10n.s.kidHomeNoRulesTitle
                    message: L10n.s.kidHomeNoRulesBody
                }
                KidSectionLabel { width: parent.width; text: L10n.s.kidHomeEarnNow }
                Row {
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: [
                            { title: L10n.s.kidHomeLessonsTitle, subtitle: L10n.s.kidHomeLessonsSubtitle, pill: "+60",
                              fill: screen.k.primaryGradient, accent: screen.k.primary, glyph: Icons.graduationCap,
                              to: "/crianca/licoes", name: "kidHomeEarnLessons" },
                            { title: L10n.s.kidHomeGamesTitle, subtitle: L10n.s.kidHomeGamesSubtitle, pill: "+30",
                              fill: screen.k.gamesGradient, accent: screen.k.cyan, glyph: Icons.gamepad2,
                              to: "/crianca/jogos", name: "kidHomeEarnGames" }
                        ]
                        delegate: Item {
                            objectName: modelData.name
                            width: (parent.width - 12) / 2
                            height: 168
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.title + ". " + modelData.subtitle
                            Keys.onPressed: (event) => earnArea.handleKey(event)
                            KitGradientBox { anchors.fill: parent; radius: 24; fill: modelData.fill }
                            Column {
                                x: 16
                                y: 16
                                width: parent.width - 32
                                spacing: 6
                                KidIconTile { size: 40; color: screen.k.glass; glyph: modelData.glyph; glyphColor: modelData.accent }
                                KidText {
                                    width: parent.width
                                    text: modelData.title
                                    textStyle: screen.kidTheme.text.titleLarge.withColor(screen.k.onPrimary)
                                }
                                KidText {
                                    width: parent.width
                                    text: modelData.subtitle
                                    textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.onPrimary)
                                }
                                KidCoinPill { text: modelData.pill; background: screen.k.surfaceAlt; foreground: modelData.accent }
                            }
                            KitPressArea {
                                id: earnArea
                                onActivated: if (screen.router) screen.router.go(modelData.to)
                            }
                        }
                    }
                }

                KidSectionLabel { width: parent.width; text: L10n.s.kidHomeQuestsLabel }
                KidLoading { visible: vm.missionsState === KidHomeViewModel.Loading; width: parent.width }
                KidNotice {
                    objectName: "kidHomeQuestsFailed"
                    visible: vm.missionsState === KidHomeViewModel.Failed
                    width: parent.width
                    warning: true
                    glyph: Icons.cloudOff
                    message: L10n.s.kidHomeQuestsFailed
                }
                KidTextButton {
                    objectName: "kidHomeQuestsRetry"
                    visible: vm.missionsState === KidHomeViewModel.Failed
                    glyph: Icons.refreshCw
                    label: L10n.s.kidHomeTryAgain
                    onTapped: vm.retryContent()
                }
                Repeater {
                    model: vm.missions
                    delegate: KidRow {
                        id: missionRow
                        objectName: "kidHomeMission" + index
                        readonly property bool earned: model.earned
                        readonly property string pill: model.pill
                        width: parent.width
                        kidTheme: screen.kidTheme
                        cornerRadius: 20
                        padding: 16
                        background: earned ? screen.k.primarySoft : screen.k.surface
                        borderColor: earned ? screen.k.primaryLine : screen.k.border
                        title: model.title
                        subtitle: model.subtitle
                        accessibilityLabel: model.title + ". " + model.subtitle
                        leading: Component {
                            Rectangle {
                                width: 28
                                height: 28
                                radius: 8
                                color: missionRow.earned ? screen.k.primary : "transparent"
                                border.width: missionRow.earned ? 0 : 2
                                border.color: screen.k.border
                                KitIcon {
                                    anchors.centerIn: parent
                                    visible: missionRow.earned
                                    glyph: Icons.check
                                    size: 18
                                    color: screen.k.onPrimary
                                }
                            }
                        }
                        trailing: Component {
                            KidCoinPill { text: missionRow.pill }
                        }
                    }
                }
                KidText {
                    visible: vm.missionsState === KidHomeViewModel.Ready
                    width: parent.width
                    text: L10n.s.kidHomeQuestsNote
                    textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
                }

                KidSectionLabel {
                    width: parent.width
                    text: L10n.s.kidHomeBadgesLabel
                    trailing: vm.badgesCount
                }
                KidLoading { visible: vm.badgesState === KidHomeViewModel.Loading; width: parent.width }
                KidNotice {
                    objectName: "kidHomeBadgesFailed"
                    visible: vm.badgesState === KidHomeViewModel.Failed
                    width: parent.width
                    warning: true
                    glyph: Icons.cloudOff
                    message: L10n.s.kidHomeBadgesFailed
                }
                KidTextButton {
                    objectName: "kidHomeBadgesRetry"
                    visible: vm.badgesState === KidHomeViewModel.Failed
                    glyph: Icons.refreshCw
                    label: L10n.s.kidHomeTryAgain
                    onTapped: vm.retryContent()
                }
                KidGrid {
                    id: badgeGrid
                    objectName: "kidHomeBadges"
                    visible: vm.badgesReady
                    width: parent.width
                    columns: 3
                    gap: 12
                    Repeater {
                        model: vm.badges
                        delegate: Rectangle {
                            objectName: "kidHomeBadge" + index
                            readonly property string status: model.status
                            readonly property bool earned: model.earned
                            implicitHeight: 150
                            radius: 20
                            color: earned ? screen.k.surfaceAlt : screen.k.surface
                            border.width: 2
                            border.color: earned ? screen.k.primaryLine : screen.k.border
                            Accessible.role: Accessible.StaticText
                            Accessible.name: model.semantics
                            Column {
                                x: 10
                                y: 14
                                width: parent.width - 20
                                spacing: 6
                                KidIconTile {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    size: 44
                                    glyph: Icons.contentIcon(model.icon)
                                    gradient: earned ? screen.k.primaryGradient : undefined
                                    color: screen.k.hairline
                                    glyphColor: earned ? screen.k.onPrimary : screen.k.inkFaint
                                }
                                KidText {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    text: model.name
                                    textStyle: screen.kidTheme.text.titleSmall.withColor(earned ? screen.k.ink : screen.k.inkMuted)
                                    Accessible.ignored: true
                                }
                                KidText {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    text: model.status
                                    textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                }

                KidSectionLabel { width: parent.width; text: L10n.s.kidHomeWeekLabel }
                KidCard {
                    width: parent.width
                    KidGrid {
                        id: weekGrid
                        width: parent.width
                        columns: 2
                        gap: 16
                        Repeater {
                            model: vm.weekStats
                            delegate: KidStat {
                                objectName: "kidHomeWeekStat" + index
                                kidTheme: screen.kidTheme
                                value: model.value
                                label: model.label
                                caption: model.caption
                            }
                        }
                    }
                }

                KidSectionLabel {
                    visible: vm.showSubjects
                    width: parent.width
                    text: vm.subjectsLabel
                    trailing: vm.subjectsTotal
                }
                Repeater {
                    model: vm.subjects
                    delegate: Rectangle {
                        objectName: "kidHomeSubject" + index
                        width: parent.width
                        height: 70
                        radius: 20
                        color: screen.k.surfaceAlt
                        border.width: 2
                        border.color: screen.k.border
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: model.semantics
                        Keys.onPressed: (event) => subjectArea.handleKey(event)
                        KidIconTile {
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: Icons.contentIcon(model.icon)
                            color: screen.k.tint(model.tint)
                        }
                        KidText {
                            x: 70
                            width: parent.width - 160
                            anchors.verticalCenter: parent.verticalCenter
                            text: model.name
                            textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                        }
                        KidText {
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            wrapMode: Text.NoWrap
                            text: model.trailing
                            textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.inkSoft)
                        }
                        KitPressArea {
                            id: subjectArea
                            onActivated: if (screen.router) screen.router.go("/crianca/licoes")
                        }
                    }
                }
                Rectangle {
                    objectName: "kidHomeTip"
                    visible: vm.tip.length > 0
                    width: parent.width
                    height: tipRow.implicitHeight + 32
                    radius: 20
                    color: screen.k.primarySoft
                    border.width: 2
                    border.color: screen.k.primaryLine
                    Row {
                        id: tipRow
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 12
                        KitIcon { glyph: Icons.lightbulb; color: screen.k.primary }
                        KidText {
                            width: parent.width - 32
                            text: vm.tip
                            textStyle: screen.kidTheme.text.bodyMedium.withColor(screen.k.ink)
                        }
                    }
                }

                KidUsageAccessRow { width: parent.width }
                KidNotice {
                    width: parent.width
                    glyph: Icons.eye
                    message: L10n.s.kidHomeVisibility
                }
                Rectangle {
                    objectName: "kidHomeGuardianArea"
                    width: guardianRow.implicitWidth + 24
                    height: 44
                    radius: 22
                    color: "transparent"
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: L10n.s.kidHomeGuardianArea
                    Keys.onPressed: (event) => guardianArea.handleKey(event)
                    Row {
                        id: guardianRow
                        anchors.centerIn: parent
                        spacing: 8
                        KitIcon { glyph: Icons.shieldUser; color: screen.k.primary }
                        KidText {
                            text: L10n.s.kidHomeGuardianArea
                            wrapMode: Text.NoWrap
                            textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.primary)
                        }
                    }
                    KitPressArea {
                        id: guardianArea
                        onActivated: if (screen.router) screen.router.push("/crianca/responsavel")
                    }
                }
            }
        }
    }

    KidSnack { id: snack }
    UsageConsentOverlay { followRequests: true; shown: screen.visible }
}
