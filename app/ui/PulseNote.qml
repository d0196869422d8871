import QtQuick
import Murvello

// A toned note: icon and text on a tinted card.
PulseCard {
    id: note
    property string icon
    property string text
    property string tone: "neutral"
    readonly property var toneColors: theme.noteTone(tone)

    radius: 16
    padding: 0
    color: toneColors.fill
    borderColor: toneColors.border
    clip: false
    implicitHeight: row.implicitHeight + 28
    Accessible.name: text

    Row {
        id: row
        x: 16
        y: 14
        width: note.width - 32
        spacing: 12
        KitIcon {
            glyph: note.icon
            size: 20
            color: note.toneColors.icon
        }
        KitText {
            width: row.width - 32
            text: note.text
            textStyle: note.theme.text.bodySmall
            wrapMode: Text.Wrap
        }
    }
}
