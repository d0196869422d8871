import QtQuick
import Murvello

// How the family works, in two lines.
Column {
    id: root
    property var theme: Design.theme
    spacing: 10

    Item { width: 1; height: 4 }
    MonoKicker { text: L10n.s.familyHowItWorks }
    Repeater {
        model: [{ glyph: String.fromCodePoint(0xE20F), text: L10n.s.familyHowInvite },
                { glyph: Icons.shieldCheck, text: L10n.s.familyHowOffline }]
        delegate: Row {
            width: root.width
            spacing: 10
            KitIcon {
                glyph: modelData.glyph
                size: 16
                color: root.theme.colors.textMuted
            }
            KitText {
                width: parent.width - 26
                wrapMode: Text.WordWrap
                text: modelData.text
                textStyle: root.theme.text.bodySmall.withColor(root.theme.colors.textMuted)
            }
        }
    }
}
