import QtQuick
import Murvello

// The note row at the foot of editor panes: a small icon and wrapping text,
// both muted.
Row {
    id: note
    property var theme: Design.theme
    property string text
    spacing: 10
    KitIcon {
        glyph: Icons.info
        size: 16
        color: note.theme.colors.textMuted
    }
    KitText {
        objectName: "blockingNoteText"
        width: note.width - 26
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: note.text
        textStyle: note.theme.text.bodySmall.withColor(note.theme.colors.textMuted)
    }
}
