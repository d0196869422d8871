import QtQuick
import Murvello

// A figure block: the value (or "—" when there is none), its label and a
// caption under it, read as one sentence.
Column {
    id: stat
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property var value: undefined
    property string label
    property string caption
    readonly property string shownValue: value === undefined || value === null || String(value).length === 0
                                         ? "—" : String(value)

    spacing: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: shownValue + " " + label + ". " + caption

    KidText {
        objectName: "kidStatValue"
        width: parent.width
        text: stat.shownValue
        textFormat: Text.PlainText
        textStyle: stat.kidTheme.text.displaySmall.withColor(stat.k.ink)
        Accessible.ignored: true
    }
    KidText {
        objectName: "kidStatLabel"
        width: parent.width
        text: stat.label
        textFormat: Text.PlainText
        textStyle: stat.kidTheme.text.titleSmall.withColor(stat.k.ink)
        Accessible.ignored: true
    }
    KidText {
        objectName: "kidStatCaption"
        width: parent.width
        text: stat.caption
        textFormat: Text.PlainText
        textStyle: stat.kidTheme.text.bodySmall.withColor(stat.k.inkSoft)
        Accessible.ignored: true
    }
}
