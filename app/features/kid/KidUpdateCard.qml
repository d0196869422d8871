import QtQuick
import Murvello

// The kid home's offer of a newer build; it takes no space while there is
// nothing to offer or the installer has reported its availability, which is
// always the case on this platform once that report has loaded.
Column {
    id: card
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property var model: AppContext.updateCard
    readonly property bool shown: model !== null && model.shown
    readonly property bool waiting: shown && model.committed
    visible: shown
    height: shown ? implicitHeight : 0
    spacing: 8

    KidSectionLabel { width: parent.width; text: L10n.s.updateTitle }
    KidCard {
        width: parent.width
        KidText {
            objectName: "kidUpdateTitle"
            width: parent.width
            text: card.waiting ? L10n.s.updateBodyCommitted : L10n.s.kidUpdateNew
            textStyle: card.kidTheme.text.titleMedium.withColor(card.k.ink)
        }
        KidText {
            visible: !card.waiting
            width: parent.width
            text: L10n.s.kidUpdateBody
            textStyle: card.kidTheme.text.bodyMedium.withColor(card.k.inkSoft)
        }
        KidPrimaryButton {
            objectName: "kidUpdateButton"
            visible: !card.waiting
            width: parent.width
            buttonHeight: 54
            label: card.model ? card.model.buttonLabel : ""
            pressAction: card.model && card.model.buttonEnabled ? function() { card.model.act() } : null
        }
    }
}
