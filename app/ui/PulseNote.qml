import QtQuick
import Murvello

// A toned note: icon and text on a tinted card, read as one text. An announced
// note (an error) is spoken as it shows or changes.
PulseCard {
    id: note
    property string icon
    property string text
    property string tone: "neutral"
    property bool announced: false
    readonly property var toneColors: theme.noteTone(tone)

    radius: 16
    padding: 0
    color: toneColors.fill
    borderColor: toneColors.border
    clip: false
    implicitHeight: row.implicitHeight + 28
    Accessible.name: text
    Accessible.ignored: announced
    KitAnnouncement { parent: note; text: note.announced ? note.text : "" }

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
            Accessible.ignored: true
        }
    }
}
