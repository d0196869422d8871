import QtQuick
import Murvello

Rectangle {
    property var theme: Design.theme
    implicitHeight: 1
    height: 1
    color: theme.colors.hairline
    Accessible.ignored: true
}
