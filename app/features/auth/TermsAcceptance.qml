import QtQuick
import Murvello

// The tick box and the terms sentence with its two document links: a tap on
// a link opens the document, a tap anywhere else on the row flips the tick.
Item {
    id: terms
    objectName: "termsRow"
    property var theme: Design.theme
    property bool accepted: false
    property var changeAction: null
    property var termsAction: null
    property var privacyAction: null
    property string errorText

    width: parent ? parent.width : 320
    implicitHeight: column.implicitHeight
    // The tick box takes the focus, so it is the node a screen reader reads,
    // named by the sentence; the row around it is only a larger tap area.
    Accessible.ignored: true

    function flip() { if (changeAction) changeAction(!accepted) }

    Column {
        id: column
        width: parent.width
        spacing: 4
        Item {
            width: parent.width
            height: Math.max(box.height, sentence.implicitHeight)
            MouseArea {
                objectName: "termsToggleArea"
                anchors.fill: parent
                onClicked: terms.flip()
            }
            PulseCheckbox {
                id: box
                objectName: "termsCheckbox"
                theme: terms.theme
                value: terms.accepted
                changeAction: (value) => { if (terms.changeAction) terms.changeAction(value) }
                anchors.verticalCenter: parent.verticalCenter
                x: -13
                Accessible.name: sentence.plain
            }
            KitText {
                id: sentence
                objectName: "termsSentence"
                readonly property string plain: L10n.s.authTermsBefore + L10n.s.authTermsLink + L10n.s.authTermsBetween
                                                + L10n.s.authPrivacyLink + L10n.s.authTermsAfter
                x: box.x + box.width + 2
                width: parent.width - x
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                // Our own texts only: the rich form carries the two links.
                textFormat: Text.StyledText
                linkColor: terms.theme.colors.brand
                text: L10n.s.authTermsBefore + "<a href=\"terms\"><b>" + L10n.s.authTermsLink + "</b></a>"
                      + L10n.s.authTermsBetween + "<a href=\"privacy\"><b>" + L10n.s.authPrivacyLink + "</b></a>"
                      + L10n.s.authTermsAfter
                textStyle: terms.theme.text.bodySmall.withColor(terms.theme.colors.textBody)
                onLinkActivated: (link) => {
                    if (link === "terms" && terms.termsAction) terms.termsAction()
                    else if (link === "privacy" && terms.privacyAction) terms.privacyAction()
                }
                Accessible.ignored: true
            }
        }
        KitText {
            objectName: "termsError"
            visible: terms.errorText.length > 0
            text: terms.errorText
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: terms.theme.text.bodySmall.withColor(terms.theme.colors.critical)
            Accessible.role: Accessible.AlertMessage
        }
    }
}
