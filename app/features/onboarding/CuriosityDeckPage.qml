import QtQuick
import Murvello

// The role's deck of facts over the whole screen, on its own dark background.
Rectangle {
    id: deck
    property var viewModel
    property var theme: Design.theme
    readonly property var s: viewModel.slide
    readonly property bool hasSlide: viewModel.slideCount > 0
    color: theme.colors.slideInk
    // Shown, it takes the keyboard as a pane named by its fact; each next
    // fact is spoken as it appears, the focus left where it is.
    Accessible.role: Accessible.Pane
    Accessible.name: hasSlide ? (s.title || "") : L10n.s.onboardingDeckNotice
    onVisibleChanged: factSpoken.text = ""
    readonly property int shownIndex: viewModel.slideIndex
    onShownIndexChanged: if (visible && hasSlide) factSpoken.text = viewModel.slide.title || ""
    KitAnnouncement { id: factSpoken }
    // What the deck gives the focus to when it opens.
    readonly property Item firstControl: nextButton

    Row {
        id: head
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        spacing: 12
        KitIconButton {
            objectName: "deckBack"
            glyph: Icons.arrowLeft
            glyphColor: "white"
            tooltip: L10n.s.onboardingBack
            pressAction: function() { deck.viewModel.deckBack() }
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 60
            spacing: 4
            // One node saying the screen and the count (a progress bar would
            // be read as a percentage).
            Accessible.role: Accessible.StaticText
            Accessible.name: deck.viewModel.deckProgressSemantics
            Repeater {
                model: deck.viewModel.slideCount
                delegate: Rectangle {
                    width: (parent.width - 4 * (deck.viewModel.slideCount - 1)) / deck.viewModel.slideCount
                    height: 3; radius: 2
                    color: "white"
                    opacity: index <= deck.viewModel.slideIndex ? 1 : 0.3
                }
            }
        }
    }

    Flickable {
        anchors { left: parent.left; right: parent.right; top: head.bottom; bottom: bottom.top; margins: 12 }
        contentHeight: body.implicitHeight
        clip: true
        Column {
            id: body
            width: Math.min(parent.width, 640)
            x: (parent.width - width) / 2
            spacing: 18
            KitText {
                objectName: "deckNotice"
                visible: !deck.hasSlide
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.onboardingDeckNotice
                textStyle: deck.theme.text.bodyLarge.withColor("white")
            }
            Column {
                visible: deck.hasSlide
                width: parent.width
                spacing: 18
                Rectangle {
                    width: tagRow.implicitWidth + 20; height: 32; radius: 16
                    color: "white"
                    Row {
                        id: tagRow
                        anchors.centerIn: parent
                        spacing: 8
                        GradientBadge { size: 20; shape: "rectangle"; radius: 5
                                        icon: deck.s.icon ? Icons.contentIcon(deck.s.icon) : "" }
                        KitText { text: deck.s.tag || ""; textFormat: Text.PlainText
                                  textStyle: deck.theme.monoKicker.withColor(deck.theme.colors.slideInk) }
                    }
                }
                Rectangle {
                    width: parent.width; height: statColumn.implicitHeight + 32; radius: 20
                    color: Qt.rgba(1, 1, 1, 0.08)
                    Column {
                        id: statColumn
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
                        KitText { width: parent.width; text: deck.s.stat || ""; textFormat: Text.PlainText
                                  textStyle: deck.theme.text.displayMedium.withColor("white") }
                        KitText { width: parent.width; wrapMode: Text.WordWrap; text: deck.s.statLabel || ""
                                  textFormat: Text.PlainText
                                  textStyle: deck.theme.monoKicker.withColor(Qt.rgba(1, 1, 1, 0.8)) }
                    }
                }
                KitText { objectName: "deckTitle"; width: parent.width; wrapMode: Text.WordWrap
                          text: deck.s.title || ""; textFormat: Text.PlainText
                          textStyle: deck.theme.text.headlineSmall.withColor("white") }
                // Lines are set in pixels (KitText): 1.6 times the size.
                KitText { objectName: "deckBody"; width: parent.width; wrapMode: Text.WordWrap; text: deck.s.body || ""
                          textFormat: Text.PlainText; lineHeight: Math.round(textStyle.size * 1.6)
                          textStyle: deck.theme.text.bodyLarge.withColor(Qt.rgba(1, 1, 1, 0.85)) }
                Rectangle {
                    width: parent.width; height: swapColumn.implicitHeight + 24; radius: 14
                    color: Qt.rgba(1, 1, 1, 0.08)
                    Row {
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                        spacing: 10
                        KitIcon { glyph: Icons.arrowRight; size: 18; color: "white" }
                        Column {
                            id: swapColumn
                            width: parent.width - 28
                            KitText { text: L10n.s.onboardingInsteadOfScreen
                                      textStyle: deck.theme.monoKicker.withColor(Qt.rgba(1, 1, 1, 0.7)) }
                            // Bold through the style: a font field set here would drop the style's family.
                            KitText { objectName: "deckSwap"; width: parent.width; wrapMode: Text.WordWrap
                                      text: deck.s.swap || ""; textFormat: Text.PlainText
                                      textStyle: deck.theme.text.bodyMedium.withWeight(700).withColor("white") }
                        }
                    }
                }
                Repeater {
                    model: deck.s.sources || []
                    delegate: Row {
                        spacing: 6
                        KitIcon { glyph: Icons.globe; size: 14; color: Qt.rgba(1, 1, 1, 0.7) }
                        KitText { text: modelData; textFormat: Text.PlainText
                                  textStyle: deck.theme.text.bodySmall.withColor(Qt.rgba(1, 1, 1, 0.7)) }
                    }
                }
            }
        }
    }

    Column {
        id: bottom
        anchors { bottom: parent.bottom; bottomMargin: 20; horizontalCenter: parent.horizontalCenter }
        width: Math.min(parent.width - 40, 640)
        spacing: 6
        // The light button: white, its label in the deck's colour.
        PulsePrimaryButton {
            id: nextButton
            objectName: "deckNext"
            width: parent.width
            fillColor: "white"
            labelColor: deck.theme.colors.slideInk
            label: deck.viewModel.deckButtonLabel
            pressAction: function() { deck.viewModel.deckNext() }
        }
        PulseTextAction {
            objectName: "deckSkip"
            anchors.horizontalCenter: parent.horizontalCenter
            label: L10n.s.onboardingSkip
            color: Qt.rgba(1, 1, 1, 0.75)
            pressAction: function() { deck.viewModel.deckSkip() }
        }
    }
}
