import QtQuick
import Murvello

// The known limitations of enforcement on this device, as the service words them,
// or one line saying there are none.
Column {
    id: list
    property var theme: Design.theme
    property var limitations: []

    readonly property var lines: KitCards.limitationLines(limitations || [], L10n.localeName)

    spacing: 10

    Repeater {
        model: list.lines
        Item {
            objectName: "limitationLine" + index
            width: list.width
            implicitHeight: Math.max(20, lineText.implicitHeight)
            height: implicitHeight
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.text
            KitIcon {
                objectName: "limitationIcon"
                y: Math.max(0, (Math.round(list.theme.text.bodyMedium.lineHeight) - 20) / 2)
                glyph: modelData.icon
                size: 20
                color: modelData.warning ? list.theme.colors.caution : list.theme.colors.positive
            }
            KitText {
                id: lineText
                objectName: "limitationText"
                x: 32
                width: parent.width - 32
                text: modelData.text
                wrapMode: Text.Wrap
                textStyle: list.theme.text.bodyMedium
                Accessible.ignored: true
            }
        }
    }
}
