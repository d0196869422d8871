import QtQuick
import Murvello

// Light or dark: two chips on a track; with mode "system" neither is selected.
// With withSystem, a third chip before them chooses to follow the system again.
Item {
    id: control
    property var theme: Design.theme
    property string mode: "system"  // "system", "light" or "dark"
    property var changeAction: null
    property bool withSystem: false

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
            model: control.withSystem ? ["system", "light", "dark"] : ["light", "dark"]
            delegate: Item {
                id: option
                required property string modelData
                readonly property string optionMode: modelData
                readonly property string optionLabel: modelData === "light" ? L10n.s.kitThemeLight
                                                    : modelData === "dark" ? L10n.s.kitThemeDark : L10n.s.kitThemeSystem
                readonly property bool selected: control.mode === optionMode
                objectName: "themeOption_" + optionMode
                width: chip.width
                height: 48
                Accessible.role: Accessible.RadioButton
                Accessible.name: optionLabel
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.selected: selected
                Accessible.onPressAction: if (control.changeAction) control.changeAction(optionMode)
                activeFocusOnTab: true
                Keys.onPressed: (event) => press.handleKey(event)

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
                        text: option.optionLabel
                        textStyle: control.theme.text.labelSmall.withWeight(700).withColor(
                                       option.selected ? control.theme.colors.onInk : control.theme.colors.textMuted)
                    }
                }
                KitPressArea {
                    id: press
                    theme: control.theme
                    group: row
                    ringRadius: height / 2
                    onActivated: if (control.changeAction) control.changeAction(option.optionMode)
                }
            }
        }
    }
}
