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
    // The tick box is the check box a screen reader reads, named by the
    // sentence: it is the one that takes the focus, so it is the one that
    // tells the screen reader so.

    function flip() { if (changeAction) changeAction(!accepted) }

    // A document link as the keyboard and a screen reader reach it: a Tab
    // stop after the tick box, opened by Enter or Space. It lies over the
    // sentence, taking no clicks (the sentence's own link takes them); with
    // the keyboard on it, its words are underlined and the sentence ringed.
    component DocumentLink: Item {
        property string label
        property var action: null
        // Only the keyboard (or a screen reader) gives it the focus.
        readonly property bool ringed: activeFocus
        function activate() { if (action) action() }
        activeFocusOnTab: true
        Accessible.role: Accessible.Link
        Accessible.name: label
        Accessible.onPressAction: activate()
        Keys.onReturnPressed: activate()
        Keys.onEnterPressed: activate()
        Keys.onSpacePressed: activate()
    }
    readonly property alias termsLink: termsLink
    readonly property alias privacyLink: privacyLink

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
                function linkText(href, label, underlined) {
                    return "<a href=\"" + href + "\"><b>" + (underlined ? "<u>" + label + "</u>" : label) + "</b></a>"
                }
                text: L10n.s.authTermsBefore + linkText("terms", L10n.s.authTermsLink, termsLink.ringed)
                      + L10n.s.authTermsBetween + linkText("privacy", L10n.s.authPrivacyLink, privacyLink.ringed)
                      + L10n.s.authTermsAfter
                textStyle: terms.theme.text.bodySmall.withColor(terms.theme.colors.textBody)
                onLinkActivated: (link) => {
                    if (link === "terms" && terms.termsAction) terms.termsAction()
                    else if (link === "privacy" && terms.privacyAction) terms.privacyAction()
                }
                Accessible.ignored: true
                KitFocusRing { theme: terms.theme; shown: termsLink.ringed || privacyLink.ringed; radius: 4 }
            }
            DocumentLink {
                id: termsLink
                objectName: "termsLink"
                anchors.fill: sentence
                label: L10n.s.authTermsLink
                action: terms.termsAction
            }
            DocumentLink {
                id: privacyLink
                objectName: "privacyLink"
                anchors.fill: sentence
                label: L10n.s.authPrivacyLink
                action: terms.privacyAction
            }
        }
        KitText {
            objectName: "termsError"
            visible: terms.errorText.length > 0
            text: terms.errorText
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: terms.theme.text.bodySmall.withColor(terms.theme.colors.critical)
            Accessible.ignored: true
            KitAnnouncement { text: terms.errorText }
        }
    }
}
