import QtQuick
import Murvello

// A field error under a form section: warning icon and text in the critical tone.
Row {
    id: error
    property var theme: Design.theme
    property string text
    spacing: 8
    KitIcon { glyph: Icons.clockAlert; size: 16; color: error.theme.colors.critical }
    KitText {
        objectName: "fieldErrorText"
        width: error.width - 24
        wrapMode: Text.WordWrap
        text: error.text
        textStyle: error.theme.text.bodySmall.withColor(error.theme.colors.critical)
        // Spoken as it shows, the user staying where they are.
        Accessible.ignored: true
        KitAnnouncement { text: error.text }
    }
}
