import QtQuick
import Murvello

// A glyph of the icon font in a size-by-size box; not announced on its own.
Text {
    property string glyph
    property real size: 20

    text: glyph
    width: size
    height: size
    font.family: Icons.fontFamily
    font.pixelSize: Math.round(size)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    Accessible.ignored: true

    Behavior on color { ColorAnimation { duration: Design.motion(150) } }
}
