import QtQuick
import Murvello

// A section's mono title, its optional trailing text and, inside the tab
// shell, the shortcut that opens another tab.
Item {
    id: header
    property var theme: Design.theme
    property string title
    property string trailingText
    property int branchIndex: 0
    property string shortcutLabel
    property bool inShell: false
    width: parent ? parent.width : 0
    implicitHeight: Math.max(titleRow.implicitHeight, shortcut.visible ? 48 : 0)

    Row {
        id: titleRow
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        MonoKicker {
            theme: header.theme
            text: header.title
        }
        MonoKicker {
            objectName: "homeSectionTrailing"
            visible: header.trailingText !== ""
            theme: header.theme
            text: header.trailingText
        }
    }

    Item {
        id: shortcut
        objectName: "homeShortcut"
        visible: header.inShell
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: shortcutRow.implicitWidth + 16
        height: 48
        activeFocusOnTab: visible
        Accessible.role: Accessible.Button
        Accessible.name: L10n.format("homeShortcutLabel", [header.shortcutLabel])
        Accessible.onPressAction: header.open()
        Keys.onPressed: (event) => press.handleKey(event)
        Row {
            id: shortcutRow
            anchors.centerIn: parent
            spacing: 2
            KitText {
                anchors.verticalCenter: parent.verticalCenter
                text: header.shortcutLabel
                textStyle: header.theme.text.labelLarge.withColor(header.theme.colors.brand)
                Accessible.ignored: true
            }
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.chevronRight
                size: 16
                color: header.theme.colors.brand
                Accessible.ignored: true
            }
        }
        KitPressArea {
            id: press
            theme: header.theme
            ringRadius: 12
            onActivated: header.open()
        }
    }

    function open() {
        if (AppContext.appRouter) AppContext.appRouter.selectTab(branchIndex)
    }
}
