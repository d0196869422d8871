import QtQuick
import Murvello

Rectangle {
    property var theme: Design.theme
    implicitHeight: theme.components.divider.thickness
    height: theme.components.divider.thickness
    color: theme.components.divider.color
    Accessible.ignored: true
}
