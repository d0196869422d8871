import QtQuick
import Murvello

// Tells a guardian once what the weekly e-mail holds and where to turn it off.
// Closing it in any way counts as shown.
KitBottomSheet {
    id: sheet
    objectName: "guardianEmailNotice"
    title: L10n.s.guardianNoticeHeading
    height: Math.min(content.implicitHeight + 56, maxHeight)
    // It comes on its own, over whatever the guardian is doing: the keyboard
    // goes to its one control, so a screen reader says the notice and what
    // closes it (a focus on the sheet's own surface is read as nothing).
    onOpened: gotIt.forceActiveFocus(Qt.TabFocusReason)

    contentItem: Flickable {
        contentHeight: content.implicitHeight + 28
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            x: 20
            y: 28
            width: parent.width - 40
            spacing: 16
            KitText {
                width: parent.width
                text: sheet.title
                wrapMode: Text.WordWrap
                textStyle: sheet.theme.text.headlineSmall
                Accessible.role: Accessible.Heading
            }
            PulseCard {
                width: parent.width
                Row {
                    width: parent.width
                    spacing: 12
                    KitIcon { glyph: Icons.bell; color: sheet.theme.colors.brand }
                    KitText {
                        width: parent.width - 32
                        text: L10n.s.guardianNoticeCard
                        wrapMode: Text.WordWrap
                        textStyle: sheet.theme.text.bodyMedium
                    }
                }
            }
            PulseNote { width: parent.width; icon: Icons.info; text: L10n.s.guardianNoticeNote }
            PulsePrimaryButton {
                id: gotIt
                objectName: "guardianNoticeGotIt"
                width: parent.width
                label: L10n.s.guardianNoticeButton
                pressAction: function() { sheet.close() }
            }
        }
    }
}
