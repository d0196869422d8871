import QtQuick
import Murvello

// The games tab: the logic games with whether each still pays today.
KidPage {
    id: screen
    objectName: "kidGamesScreen"
    property var port: AppContext.kidHomePort
    property var router: AppContext.appRouter
    property var routePage: null
    readonly property alias viewModel: vm

    title: L10n.s.kidHomeGamesTitle
    subtitle: L10n.s.kidGamesSubtitle

    KidGamesViewModel {
        id: vm
        port: screen.port
    }

    KidNotice {
        visible: vm.state === KidGamesViewModel.Failed
        width: parent.width
        warning: true
        glyph: Icons.cloudOff
        message: L10n.s.kidGamesFailed
    }
    KidTextButton {
        objectName: "kidGamesRetry"
        visible: vm.state === KidGamesViewModel.Failed
        glyph: Icons.refreshCw
        label: L10n.s.kidHomeTryAgain
        onTapped: vm.retry()
    }
    KidLoading { visible: vm.state === KidGamesViewModel.Loading; width: parent.width }

    Column {
        visible: vm.state === KidGamesViewModel.Games
        width: parent.width
        spacing: 12
        KidCard {
            width: parent.width
            background: screen.k.primarySoft
            borderColor: screen.k.primaryLine
            Row {
                width: parent.width
                spacing: 12
                KidIconTile { size: 42; glyph: Icons.brain; gradient: screen.k.primaryGradient }
                Column {
                    width: parent.width - 54
                    anchors.verticalCenter: parent.verticalCenter
                    KidText {
                        width: parent.width
                        text: L10n.s.kidGamesBannerTitle
                        textStyle: screen.kidTheme.text.titleSmall.withColor(screen.k.ink)
                    }
                    KidText {
                        width: parent.width
                        text: L10n.s.kidGamesBannerBody
                        textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkSoft)
                    }
                }
            }
        }
        KidSectionLabel { width: parent.width; text: L10n.s.kidGamesLabel }
        Repeater {
            model: vm.games
            delegate: KidRow {
                id: gameRow
                objectName: "kidGameRow" + index
                readonly property string gameId: model.id
                readonly property string iconKey: model.icon
                readonly property string level: model.level
                width: parent.width
                kidTheme: screen.kidTheme
                cornerRadius: 22
                background: screen.k.surface
                title: model.name
                subtitle: model.subtitle
                accessibilityLabel: model.semantics
                tapAction: function() { if (screen.router) screen.router.go("/crianca/jogos/" + gameRow.gameId) }
                leading: Component {
                    KidIconTile {
                        glyph: Icons.contentIcon(gameRow.iconKey)
                        color: screen.k.surfaceAlt
                        glyphColor: screen.k.primary
                    }
                }
                trailing: Component {
                    Rectangle {
                        width: levelText.implicitWidth + 16
                        height: 24
                        radius: 12
                        color: screen.k.surfaceAlt
                        KidText {
                            id: levelText
                            anchors.centerIn: parent
                            text: gameRow.level
                            wrapMode: Text.NoWrap
                            textStyle: screen.kidTheme.mono(screen.k.inkSoft, 10)
                        }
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
                text: L10n.s.kidGamesNote
                textStyle: screen.kidTheme.text.bodySmall.withColor(screen.k.inkMuted)
            }
        }
    }
}
