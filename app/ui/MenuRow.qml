import QtQuick
import Murvello

// A row of the profile and settings lists: a tinted glyph tile, a title over a
// detail line, and a trailing piece or a forward chevron when it can be tapped.
Item {
    id: menuRow
    property var theme: Design.theme
    property string icon
    property var accent: undefined
    property string title
    property string detail
    // The detail's colour; the text style's own when unset.
    property var detailColor: undefined
    property Item trailing: null
    property var tapAction: null
    // `enabled` is the row's own input: a disabled row takes no taps, keeps its
    // button role and reports itself disabled.

    readonly property var c: theme.colors
    readonly property bool tappable: enabled && tapAction !== null
    readonly property color glyphColor: enabled ? (accent !== undefined ? accent : c.brand) : c.textFaint

    implicitWidth: 320
    implicitHeight: Math.max(38, texts.implicitHeight) + 32
    onTrailingChanged: if (trailing) trailing.parent = trailingSlot
    Accessible.role: tapAction !== null ? Accessible.Button : Accessible.Grouping
    Accessible.name: title
    Accessible.description: detail
    Accessible.onPressAction: if (menuRow.tappable) menuRow.tapAction()
    activeFocusOnTab: tappable
    Keys.onPressed: (event) => area.handleKey(event)

    Rectangle {
        anchors.fill: parent
        color: menuRow.c.textPrimary
        opacity: area.pressed ? 0.06 : 0
    }

    Rectangle {
        id: tile
        objectName: "glyphTile"
        x: 16
        width: 38
        height: 38
        radius: 12
        anchors.verticalCenter: parent.verticalCenter
        color: menuRow.theme.withAlpha(menuRow.glyphColor, 0.1)
        KitIcon {
            objectName: "rowGlyph"
            anchors.centerIn: parent
            glyph: menuRow.icon
            size: 20
            color: menuRow.glyphColor
        }
    }

    Column {
        id: texts
        x: tile.x + tile.width + 14
        width: menuRow.width - x - 16 - (end.width > 0 ? end.width + 12 : 0)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        KitText {
            objectName: "rowTitle"
            width: parent.width
            text: menuRow.title
            elide: Text.ElideRight
            textStyle: menuRow.enabled ? menuRow.theme.text.titleSmall
                                          : menuRow.theme.text.titleSmall.withColor(menuRow.c.textSubtle)
        }
        KitText {
            objectName: "rowDetail"
            visible: menuRow.detail.length > 0
            width: parent.width
            text: menuRow.detail
            wrapMode: Text.Wrap
            textStyle: menuRow.detailColor !== undefined
                       ? menuRow.theme.text.bodySmall.withColor(menuRow.detailColor)
                       : menuRow.theme.text.bodySmall
        }
    }

    Item {
        id: end
        width: menuRow.trailing ? trailingSlot.width : (forward.visible ? forward.width : 0)
        height: parent.height
        x: menuRow.width - 16 - width
        Item {
            id: trailingSlot
            objectName: "trailingSlot"
            width: childrenRect.width
            height: childrenRect.height
            anchors.verticalCenter: parent.verticalCenter
        }
        KitIcon {
            id: forward
            objectName: "forwardGlyph"
            visible: menuRow.trailing === null && menuRow.tappable
            anchors.verticalCenter: parent.verticalCenter
            glyph: Icons.chevronRight
            size: 20
            color: menuRow.c.textFaint
        }
    }

    KitPressArea {
        id: area
        theme: menuRow.theme
        enabled: menuRow.tappable
        onActivated: menuRow.tapAction()
    }
}
