import QtQuick
import Murvello

// The credit pill: the wind glyph and the balance; one button for assistive technology.
Rectangle {
    id: pill
    property var theme: Design.theme
    property string label
    property var tapAction: null
    property string semanticsLabel

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 14
    radius: height / 2
    color: theme.colors.brandSoft
    border.width: 1
    border.color: theme.withAlpha(theme.colors.brand, 0.35)
    Accessible.role: Accessible.Button
    Accessible.name: semanticsLabel
    Accessible.onPressAction: if (tapAction) tapAction()
    enabled: tapAction !== null
    activeFocusOnTab: enabled
    Keys.onPressed: (event) => area.handleKey(event)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        KitIcon { glyph: Icons.wind; size: 16; color: pill.theme.colors.brand; anchors.verticalCenter: parent.verticalCenter }
        KitText {
            text: pill.label
            textStyle: pill.theme.text.titleMedium.withSize(14)
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: pill.theme.colors.textPrimary
        opacity: area.pressed ? 0.08 : 0
    }
    KitPressArea {
        id: area
        theme: pill.theme
        ringRadius: pill.radius + 3
        onActivated: pill.tapAction()
    }
}
