import QtQuick
import Murvello

// One line of the deletion page's lists: a small muted bullet and the text.
Row {
    id: item
    property var theme: Design.theme
    property string text
    spacing: 10
    KitIcon {
        glyph: String.fromCodePoint(0xE076)
        size: 10
        y: 5
        color: item.theme.colors.textMuted
    }
    KitText {
        width: item.width - 20
        wrapMode: Text.WordWrap
        text: item.text
        textStyle: item.theme.text.bodyMedium
    }
}
