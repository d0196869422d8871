import QtQuick
import Murvello

// The frame of pushed pages: an app bar with the title and a back button
// that pops the router's nearest stack, the body, and an optional bottom area.
Rectangle {
    id: scaffold
    property var theme: Design.theme
    property var router: null
    property string title
    property bool showBack: true
    default property alias body: bodyHolder.data
    property Item bottomArea: null
    readonly property var barStyle: theme.components.appBar
    color: theme.colors.background

    Rectangle {
        id: appBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: scaffold.barStyle.height
        color: scaffold.barStyle.background

        KitIconButton {
            id: back
            objectName: "appScaffoldBack"
            visible: scaffold.showBack
            anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
            theme: scaffold.theme
            glyph: String.fromCodePoint(0xE048)
            tooltip: L10n.s.navBack
            // Does nothing on a root page.
            pressAction: function() { if (scaffold.router && scaffold.router.canPop) scaffold.router.pop() }
        }
        KitText {
            objectName: "appScaffoldTitle"
            // The page's title is where a screen reader jumps to by heading.
            Accessible.role: Accessible.Heading
            anchors { left: back.visible ? back.right : parent.left; leftMargin: back.visible ? 4 : 16
                      right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            elide: Text.ElideRight
            textStyle: scaffold.barStyle.title.withColor(scaffold.barStyle.foreground)
            text: scaffold.title
        }
    }

    Item {
        id: bodyHolder
        anchors { left: parent.left; right: parent.right; top: appBar.bottom
                  bottom: bottomHolder.visible ? bottomHolder.top : parent.bottom }
    }

    Rectangle {
        id: bottomHolder
        visible: scaffold.bottomArea !== null
        color: scaffold.theme.colors.background
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: visible ? scaffold.bottomArea.height : 0
        children: scaffold.bottomArea ? [scaffold.bottomArea] : []
    }

    Binding {
        when: scaffold.bottomArea !== null
        target: scaffold.bottomArea
        property: "width"
        value: bottomHolder.width
    }
}
