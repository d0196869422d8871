import QtQuick
import Murvello

// The offer of a newer build. It shows only while a release is available and
// the installer has not reported its availability; this platform's installer
// reports at once that it cannot install, so here the card stays empty.
Item {
    id: card
    property var theme: Design.theme
    property var model: AppContext.updateCard
    readonly property bool shown: model !== null && model.shown
    implicitHeight: shown ? status.implicitHeight : 0
    height: implicitHeight

    StatusCard {
        id: status
        objectName: "updateCardStatus"
        visible: card.shown
        width: parent.width
        theme: card.theme
        tone: card.model && card.model.committed ? "positive" : "caution"
        icon: Icons.refreshCw
        title: L10n.s.updateTitle
        body: !card.model ? ""
              : card.model.committed ? L10n.s.updateBodyCommitted
              : L10n.format("updateBody", [card.model.versionName])
        footnote: card.model && card.model.installedVersionName.length > 0
                  ? L10n.format("updateFootnote", [card.model.installedVersionName]) : ""
        action: card.model && !card.model.committed ? button : null
    }

    PulsePrimaryButton {
        id: button
        objectName: "updateCardButton"
        theme: card.theme
        visible: card.shown && card.model && !card.model.committed
        label: card.model ? card.model.buttonLabel : ""
        enabled: card.model !== null && card.model.buttonEnabled
        pressAction: function() { card.model.act() }
    }
}
