import QtQuick
import Murvello

// One row of the protection card: icon, bold title, detail (toned and bold
// when it has a tone, else muted) and a chevron; one accessible node.
Item {
    id: row
    property var theme: Design.theme
    property string icon
    property var info: ({})
    property var tapAction: null
    readonly property bool tappable: tapAction !== null && info.tappable === true
    readonly property color detailColor: info.tone === "positive" ? theme.colors.positive
                                         : info.tone === "caution" ? theme.colors.caution
                                         : theme.colors.textMuted

    implicitHeight: Math.max(48, content.implicitHeight + 20)
    activeFocusOnTab: tappable
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: info.label || ""
    Accessible.onPressAction: if (tappable) tapAction()
    Keys.onPressed: (event) => area.handleKey(event)

    KitPressArea {
        id: area
        theme: row.theme
        enabled: row.tappable
        onActivated: row.tapAction()
    }
    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 12
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: row.icon
            size: 20
            color: row.theme.colors.textBody
        }
        KitText {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 32 - detail.implicitWidth - 12 - 28
            elide: Text.ElideRight
            text: row.info.title || ""
            textStyle: row.theme.text.bodyMedium.withWeight(700)
            Accessible.ignored: true
        }
        KitText {
            id: detail
            objectName: row.objectName + "Detail"
            anchors.verticalCenter: parent.verticalCenter
            text: row.info.detail || ""
            textStyle: row.theme.text.bodySmall.withColor(row.detailColor)
                       .withWeight(row.info.tone === "positive" || row.info.tone === "caution" ? 700 : 400)
            Accessible.ignored: true
        }
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: String.fromCodePoint(0xE06F)
            size: 16
            color: row.theme.colors.textSubtle
        }
    }
}
