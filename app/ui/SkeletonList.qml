import QtQuick
import Murvello

// Placeholder rows while a list loads; one labelled element for assistive technology.
Column {
    id: list
    property var theme: Design.theme
    property int count: 3
    property string label

    Accessible.role: Accessible.StatusBar
    Accessible.name: label.length > 0 ? label : L10n.s.kitLoading

    Repeater {
        model: list.count
        delegate: Item {
            width: list.width
            height: 56
            Accessible.ignored: true
            Rectangle { x: 0; y: 8; width: 40; height: 40; radius: 12; color: list.theme.colors.surfaceAlt }
            Rectangle { x: 52; y: 12; width: list.width - 52; height: 12; radius: 8; color: list.theme.colors.surfaceAlt }
            Rectangle { x: 52; y: 32; width: (list.width - 52) * 0.6; height: 12; radius: 8; color: list.theme.colors.surfaceAlt }
        }
    }
}
