import QtQuick
import Murvello

// A selectable stadium pill, at least 48 high.
Rectangle {
    id: pill
    property var theme: Design.theme
    property string label
    property bool selected: false
    property var tapAction: null
    property string semanticsLabel
    // The container the arrow keys move in (the row of pills); none: no arrows.
    property alias group: press.group
    // A tick before the label while selected. The pill keeps the tick's room
    // either way, so choosing it moves nothing beside it.
    property bool checkMark: false
    // One of several that may be chosen together (days of the week): a check
    // box, not one of a group of radio buttons.
    property bool multiple: false

    implicitWidth: (checkMark ? tick.implicitWidth : 0) + text.implicitWidth + 32
    implicitHeight: 48
    radius: height / 2
    color: selected ? theme.colors.ink : theme.colors.surfaceAlt
    border.width: 1
    border.color: selected ? theme.colors.ink : theme.colors.border
    Behavior on color { ColorAnimation { duration: Design.motion(150) } }
    // One of a group: a radio button carries the selection where a push
    // button's selected state is not voiced.
    Accessible.role: multiple ? Accessible.CheckBox : Accessible.RadioButton
    Accessible.name: semanticsLabel.length > 0 ? semanticsLabel : label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: if (tapAction) tapAction()
    Accessible.onToggleAction: if (tapAction) tapAction()
    enabled: tapAction !== null
    activeFocusOnTab: enabled
    Keys.onPressed: (event) => press.handleKey(event)

    Row {
        anchors.centerIn: parent
        KitText {
            id: tick
            objectName: "choicePillTick"
            visible: pill.checkMark && pill.selected
            text: "✓ "
            textStyle: text.textStyle
            Accessible.ignored: true
        }
        KitText {
            id: text
            text: pill.label
            textStyle: pill.theme.text.labelSmall.withSize(13).withWeight(700)
                           .withColor(pill.selected ? pill.theme.colors.onInk : pill.theme.colors.textMuted)
            Accessible.ignored: true
        }
    }
    KitPressArea {
        id: press
        theme: pill.theme
        ringRadius: pill.radius + 3
        onActivated: pill.tapAction()
    }
}
