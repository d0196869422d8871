import QtQuick
import Murvello

// Light or dark: two chips on a track; with mode "system" neither is selected.
Item {
    id: control
    property var theme: Design.theme
    property string mode: "system"  // "system", "light" or "dark"
    property var changeAction: null

    implicitWidth: row.implicitWidth + 6
    implicitHeight: 48

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        radius: height / 2
        color: control.theme.colors.surfaceAlt
        border.width: 1
        border.color: control.theme.colors.border
    }
    Row {
        id: row
        x: 3
        height: parent.height
        Repeater {
            model: [{ mode: "light", label: L10n.s.kitThemeLight }, { mode: "dark", label: L10n.s.kitThemeDark }]
            delegate: Item {
                id: option
                required property var modelData
                readonly property bool selected: control.mode === modelData.mode
                objectName: "themeOption_" + modelData.mode
                width: chip.width
                height: 48
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.selected: selected
                Accessible.onPressAction: if (control.changeAction) control.changeAction(modelData.mode)

                Rectangle {
                    id: chip
                    anchors.verticalCenter: parent.verticalCenter
                    width: label.implicitWidth + 26
                    height: label.implicitHeight + 14
                    radius: height / 2
                    color: option.selected ? control.theme.colors.ink : "transparent"
                    Behavior on color { ColorAnimation { duration: Design.motion(150) } }
                    KitText {
                        id: label
                        anchors.centerIn: parent
                        text: option.modelData.label
                        textStyle: control.theme.text.labelSmall.withWeight(700).withColor(
                                       option.selected ? control.theme.colors.onInk : control.theme.colors.textMuted)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (control.changeAction) control.changeAction(option.modelData.mode)
                }
            }
        }
    }
}
