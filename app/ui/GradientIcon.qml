import QtQuick
import Murvello

// A glyph painted with the brand gradient.
GradientPaint {
    property var theme: Design.theme
    property real size: 22
    width: size
    height: size
    glyphFamily: Icons.fontFamily
    fill: theme.colors.pulseGradient
    Accessible.ignored: true
}
