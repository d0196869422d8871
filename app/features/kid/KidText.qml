import QtQuick
import Murvello

// A text of the kid screens: the kid type scale, wrapping by default.
KitText {
    property var kidTheme: Design.kidTheme
    textStyle: kidTheme.text.bodyMedium
    wrapMode: Text.WordWrap
}
