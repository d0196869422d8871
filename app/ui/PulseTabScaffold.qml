import QtQuick
import Murvello

// The frame of tab roots and settings-like pages: the body filling the page
// and, when given, the primary button under it (320 wide at the left on wide
// windows, the full width on narrow ones).
Rectangle {
    id: scaffold
    property var theme: Design.theme
    default property alias body: bodyHolder.data
    property Item primaryButton: null
    readonly property bool wide: width >= 1024
    color: theme.colors.background
    Behavior on color { ColorAnimation { duration: Design.motion(200) } }

    Item {
        id: bodyHolder
        anchors { left: parent.left; right: parent.right; top: parent.top
                  bottom: buttonHolder.visible ? buttonHolder.top : parent.bottom }
    }

    Item {
        id: buttonHolder
        visible: scaffold.primaryButton !== null
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: visible ? scaffold.primaryButton.height : 0
        children: scaffold.primaryButton ? [scaffold.primaryButton] : []
    }

    Binding {
        when: scaffold.primaryButton !== null
        target: scaffold.primaryButton
        property: "width"
        value: scaffold.wide ? 320 : buttonHolder.width
    }
}
