import QtQuick
import Murvello

// A section heading in titleMedium.
KitText {
    property var theme: Design.theme
    property string title
    text: title
    textStyle: theme.text.titleMedium
    elide: Text.ElideRight
    Accessible.role: Accessible.Heading
    Accessible.name: title
}
