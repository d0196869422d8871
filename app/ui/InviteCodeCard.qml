import QtQuick
import QtQuick.Templates as T
import Murvello

// A family invite code to read out and type on another device: one box per
// character, a copy action and how long the code stays valid, counting down.
PulseWashCard {
    id: card
    property string code
    property var copyAction: null
    // A date, or null when the caller does not know the expiry.
    property var expiresAt: null

    readonly property var characters: code.split("")

    // Puts the keyboard on the code (where the control that asked for it went away).
    function focusCode() { codeArea.forceActiveFocus(Qt.OtherFocusReason) }

    padding: 20
    implicitWidth: 420
    implicitHeight: column.implicitHeight + 2 * padding

    // One box of the code.
    component CodeBox: Rectangle {
        property var theme: Design.theme
        property string character
        width: 44
        height: 56
        radius: 12
        color: theme.colors.background
        border.width: 1
        border.color: theme.colors.border
        Accessible.ignored: true
        KitText {
            anchors.centerIn: parent
            text: parent.character
            // The code is read whole, by the row of boxes.
            Accessible.ignored: true
            horizontalAlignment: Text.AlignHCenter
            textStyle: parent.theme.mono(parent.theme.colors.textPrimary, 26, 600)
        }
    }

    // The footer owns the ticker: it runs only while an expiry is known and not yet
    // reached, restarts when the expiry changes, and dies with the footer.
    component InviteCodeFooter: Row {
        id: footer
        property var theme: Design.theme
        property var copyAction: null
        property var expiresAt: null
        property date now: new Date()
        readonly property var validity: KitCards.inviteValidity(expiresAt, now, L10n.localeName)
        readonly property color validityColor: validity.kind === "expired" ? theme.colors.cautionText
                                                                          : theme.colors.textSubtle
        readonly property bool ticking: ticker.running

        function hasExpiry() { return expiresAt !== null && expiresAt !== undefined }
        function restart() {
            ticker.stop()
            now = new Date()
            if (hasExpiry() && expiresAt.getTime() > now.getTime()) ticker.start()
        }

        onExpiresAtChanged: restart()
        Component.onCompleted: restart()
        spacing: 12

        Timer {
            id: ticker
            interval: 1000
            repeat: true
            onTriggered: {
                const current = new Date()
                if (!footer.hasExpiry() || footer.expiresAt.getTime() - current.getTime() <= 0) stop()
                footer.now = current
            }
        }

        T.Button {
            id: copyButton
            objectName: "copyButton"
            // Declared here, it makes the button a type of the app's own, which
            // takes the kit's accessible interface and is read as the kit's
            // other buttons are (named by its label whatever Qt Quick Controls
            // makes of its empty `text`).
            readonly property string label: L10n.s.kitInviteCopy
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: copyRow.implicitWidth + 24
            implicitHeight: 40
            enabled: footer.copyAction !== null
            onClicked: footer.copyAction()
            Accessible.role: Accessible.Button
            Accessible.name: label
            Accessible.description: L10n.s.kitInviteCopyTooltip
            Keys.onReturnPressed: if (enabled) clicked()
            Keys.onEnterPressed: if (enabled) clicked()
            Accessible.onPressAction: if (enabled) clicked()
            KitFocusRing { theme: footer.theme; shown: copyButton.visualFocus; radius: 15 }
            KitFocusGuard {}
            background: Rectangle {
                radius: 12
                color: footer.theme.colors.textPrimary
                opacity: copyButton.pressed ? 0.06 : (copyButton.hovered ? 0.03 : 0)
            }
            contentItem: Item {
                Row {
                    id: copyRow
                    anchors.centerIn: parent
                    spacing: 6
                    opacity: copyButton.enabled ? 1 : 0.38
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: Icons.copy
                        size: 16
                        color: footer.theme.colors.brand
                    }
                    KitText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.s.kitInviteCopy
                        textStyle: footer.theme.text.labelMedium.withColor(footer.theme.colors.brand)
                    }
                }
            }
            KitToolTip {
                theme: footer.theme
                visible: copyButton.hovered
                text: L10n.s.kitInviteCopyTooltip
            }
        }
        Rectangle {
            objectName: "footerDivider"
            width: 1
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            color: footer.theme.colors.border
        }
        Row {
            spacing: 6
            anchors.verticalCenter: parent.verticalCenter
            KitIcon {
                objectName: "validityIcon"
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.timer
                size: 16
                color: footer.validityColor
            }
            KitText {
                objectName: "validityText"
                anchors.verticalCenter: parent.verticalCenter
                text: footer.validity.text
                textStyle: footer.theme.mono(footer.validityColor, 12, 600)
            }
        }
    }

    Column {
        id: column
        width: parent.width
        spacing: 14

        MonoKicker {
            theme: card.theme
            text: L10n.s.kitInviteCodeKicker
            kickerColor: card.theme.colors.textSubtle
        }

        Item {
            id: codeArea
            objectName: "codeRow"
            // A replacer function: a code is never read as a replacement pattern.
            readonly property string spoken: card.code.length > 0
                ? L10n.s.kitInviteCodeLabel.replace("%1", function() { return card.code }) : ""
            width: parent.width
            height: boxes.height * boxes.scale
            // The code is what the card is for: a Tab stop, so that it can be
            // read again at will, besides being said as it arrives.
            activeFocusOnTab: true
            Accessible.role: Accessible.StaticText
            Accessible.name: spoken
            Row {
                id: boxes
                spacing: 7
                // Shrinks as a whole when the code is wider than the card.
                scale: implicitWidth > 0 ? Math.min(1, codeArea.width / implicitWidth) : 1
                transformOrigin: Item.Top
                x: (codeArea.width - width) / 2
                Repeater {
                    model: card.characters
                    CodeBox {
                        objectName: "codeBox" + index
                        theme: card.theme
                        character: modelData
                    }
                }
            }
            KitFocusRing { theme: card.theme; radius: 14 }
            // Each new code is said as it shows, wherever the focus is.
            KitAnnouncement { objectName: "codeSpoken"; text: codeArea.spoken }
        }

        InviteCodeFooter {
            id: footer
            objectName: "inviteFooter"
            anchors.horizontalCenter: parent.horizontalCenter
            theme: card.theme
            copyAction: card.copyAction
            expiresAt: card.expiresAt
        }
    }
}
