import QtQuick
import Murvello

// The known limitations of enforcement on this device, as the service words them,
// or one line saying there are none. `lines` is a LimitationLinesModel.
Column {
    id: list
    property var theme: Design.theme
    property QtObject lines: null
    // Adult text styles even under a kid theme: these pieces look the same on every screen.
    readonly property var adult: theme.kid ? (theme.dark ? Design.darkTheme : Design.light) : theme

    spacing: 10

    Repeater {
        model: list.lines
        Item {
            objectName: "limitationLine" + index
            width: list.width
            implicitHeight: Math.max(20, lineText.implicitHeight)
            height: implicitHeight
            Accessible.role: Accessible.StaticText
            Accessible.name: model.text
            KitIcon {
                objectName: "limitationIcon"
                y: Math.max(0, (Math.round(list.adult.text.bodyMedium.lineHeight) - 20) / 2)
                glyph: model.icon
                size: 20
                color: model.warning ? list.theme.colors.caution : list.theme.colors.positive
            }
            KitText {
                id: lineText
                objectName: "limitationText"
                x: 32
                width: parent.width - 32
                text: model.text
                wrapMode: Text.Wrap
                textStyle: list.adult.text.bodyMedium
                Accessible.ignored: true
            }
        }
    }
}
