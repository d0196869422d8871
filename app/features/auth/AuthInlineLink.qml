import QtQuick
import QtQuick.Templates as T
import Murvello

// A link-like text button without inner margins; no action disables it.
T.Button {
    id: link
    property var theme: Design.theme
    property string label
    property real fontSize: 13
    property int fontWeight: 800
    property var pressAction: null

    padding: 0
    implicitWidth: caption.implicitWidth
    implicitHeight: caption.implicitHeight
    enabled: pressAction !== null
    onClicked: pressAction()
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.role: Accessible.Link
    Accessible.name: label

    contentItem: KitText {
        id: caption
        text: link.label
        opacity: link.enabled ? 1 : 0.45
        textStyle: link.theme.text.labelMedium.withSize(link.fontSize).withWeight(link.fontWeight)
                   .withColor(link.theme.colors.brand)
    }
    KitFocusRing { theme: link.theme; shown: link.visualFocus; radius: 6 }
}
