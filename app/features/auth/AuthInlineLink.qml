import QtQuick
import Murvello

// A link-like text button without inner margins; no action disables it. Not
// a template button: Qt Quick gives one the button role once a screen reader
// is there, whatever it declares, and this is read as a link.
Item {
    id: link
    property var theme: Design.theme
    property string label
    property real fontSize: 13
    property int fontWeight: 800
    property var pressAction: null

    implicitWidth: caption.implicitWidth
    implicitHeight: caption.implicitHeight
    enabled: pressAction !== null
    activeFocusOnTab: enabled
    Accessible.role: Accessible.Link
    Accessible.name: label
    Accessible.onPressAction: if (enabled) pressAction()
    Keys.onPressed: (event) => area.handleKey(event)

    KitText {
        id: caption
        text: link.label
        opacity: link.enabled ? 1 : 0.45
        textStyle: link.theme.text.labelMedium.withSize(link.fontSize).withWeight(link.fontWeight)
                   .withColor(link.theme.colors.brand)
        Accessible.ignored: true
    }
    KitPressArea {
        id: area
        theme: link.theme
        ringRadius: 6
        onActivated: if (link.pressAction) link.pressAction()
    }
}
