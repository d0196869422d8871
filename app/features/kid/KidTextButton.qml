import QtQuick
import Murvello

// A text button of the kid screens, with an optional icon.
Rectangle {
    id: button
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string label
    property string glyph
    signal tapped()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 44
    radius: 22
    color: "transparent"
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    Keys.onPressed: (event) => area.handleKey(event)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        KitIcon { visible: button.glyph.length > 0; glyph: button.glyph; color: button.k.primary }
        KidText {
            text: button.label
            wrapMode: Text.NoWrap
            textStyle: button.kidTheme.text.titleSmall.withColor(button.k.primary)
        }
    }
    KitPressArea {
        id: area
        onActivated: button.tapped()
    }
}
