import QtQuick
import Murvello

// A section label of the task sheet.
KitText {
    property var theme: Design.theme
    textStyle: theme.text.labelSmall.withWeight(700).withColor(theme.colors.textMuted).withLetterSpacing(0.72)
}
