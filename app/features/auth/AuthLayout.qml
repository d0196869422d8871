import QtQuick
import Murvello

// The frame of the account screens. From 1024 wide: the brand panel at the
// left and the form centred in the scrolling rest, under the back control.
// Narrower: the brand band (with the leading control) and a card overlapping
// it with the form, then the footers at the bottom of the window; without a
// band, a plain column. The screen's items are placed, not rebuilt, when the
// density changes, so typed text survives.
Item {
    id: layout
    objectName: "authLayout"
    property var theme: Design.theme
    property Item form: null
    property Item brandPanel: null
    property AuthBrandBand brandBand: null
    property Item compactLeading: null
    property string footerText
    property Item footerControl: null
    property var backAction: null
    readonly property string density: AuthRules.densityOf(width)
    readonly property bool desktop: density === "desktop"
    readonly property var metrics: AuthRules.metrics(density)
    readonly property real formWidth: desktop ? Math.min(400, deskFlick.width - 48) : width - 48

    onDesktopChanged: place()
    onFormChanged: place()
    onBrandPanelChanged: place()
    onBrandBandChanged: place()
    onCompactLeadingChanged: place()
    onFooterControlChanged: place()
    Component.onCompleted: place()

    function put(item, slot, shown) {
        if (!item) return
        item.parent = slot
        item.visible = shown
    }
    // The leading control placed last time, put away when another takes its place.
    property Item placedLeading: null
    function place() {
        put(form, desktop ? deskFormSlot : compactFormSlot, true)
        put(brandPanel, panelSlot, desktop)
        put(brandBand, bandSlot, !desktop)
        put(footerControl, footerSlot, !desktop)
        const leading = compactLeading !== null ? compactLeading : backButton
        if (placedLeading !== null) put(placedLeading, hiddenSlot, false)
        placedLeading = desktop ? null : leading
        if (desktop) {
            put(backButton, deskBackSlot, true)
        } else {
            put(backButton, hiddenSlot, false)
            put(leading, brandBand !== null ? brandBand.leadingSlot : plainLeadingSlot, true)
        }
    }

    Rectangle { anchors.fill: parent; color: layout.theme.pageBackground }
    Item { id: hiddenSlot; visible: false }

    KitIconButton {
        id: backButton
        objectName: "authBack"
        theme: layout.brandBand !== null && !layout.desktop ? Design.darkTheme : layout.theme
        glyph: Icons.arrowLeft
        tooltip: L10n.s.authBack
        pressAction: layout.backAction
    }

    // --- desktop ---------------------------------------------------------------
    Row {
        anchors.fill: parent
        visible: layout.desktop
        Item {
            id: panelSlot
            width: layout.brandPanel ? Math.max(380, Math.min(560, layout.width * 0.42)) : 0
            height: parent.height
            Binding { target: layout.brandPanel; property: "width"; value: panelSlot.width; when: layout.brandPanel !== null }
            Binding { target: layout.brandPanel; property: "height"; value: panelSlot.height; when: layout.brandPanel !== null }
        }
        Flickable {
            id: deskFlick
            width: parent.width - panelSlot.width
            height: parent.height
            contentHeight: Math.max(height, deskColumn.implicitHeight + 96)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            KitFocusScroller { flickable: deskFlick }
            Column {
                id: deskColumn
                width: layout.formWidth
                x: (deskFlick.width - width) / 2
                y: Math.max(48, (deskFlick.height - implicitHeight) / 2)
                spacing: 16
                Item {
                    id: deskBackSlot
                    width: parent.width
                    height: backButton.parent === deskBackSlot ? backButton.height : 0
                }
                Item {
                    id: deskFormSlot
                    width: parent.width
                    height: layout.form && layout.form.parent === deskFormSlot ? layout.form.implicitHeight : 0
                    Binding { target: layout.form; property: "width"; value: deskFormSlot.width; when: layout.desktop && layout.form !== null }
                }
            }
        }
    }

    // --- compact ---------------------------------------------------------------
    Flickable {
        id: compactFlick
        anchors.fill: parent
        visible: !layout.desktop
        contentHeight: compactColumn.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: compactFlick }
        Item {
            id: compactColumn
            readonly property real bandHeight: layout.brandBand ? layout.brandBand.bandHeight : 0
            readonly property real overlap: layout.brandBand ? 24 : 0
            readonly property real bodyHeight: plainLeadingSlot.height + compactFormSlot.height + footerColumn.implicitHeight + 72
            width: compactFlick.width
            height: Math.max(compactFlick.height, bandHeight - overlap + bodyHeight)

            Item {
                id: bandSlot
                width: parent.width
                height: compactColumn.bandHeight
            }
            Rectangle {
                id: card
                objectName: "authCard"
                y: compactColumn.bandHeight - compactColumn.overlap
                width: parent.width
                height: parent.height - y
                radius: layout.brandBand ? 28 : 0
                color: layout.theme.pageBackground
                Rectangle {
                    visible: card.radius > 0
                    width: parent.width
                    height: card.radius
                    anchors.bottom: parent.bottom
                    color: card.color
                }
                Column {
                    x: 24
                    y: 24
                    width: layout.width - 48
                    Item {
                        id: plainLeadingSlot
                        width: parent.width
                        height: layout.brandBand === null ? childrenRect.height + 8 : 0
                    }
                    Item {
                        id: compactFormSlot
                        width: parent.width
                        height: layout.form && layout.form.parent === compactFormSlot ? layout.form.implicitHeight : 0
                        Binding { target: layout.form; property: "width"; value: compactFormSlot.width; when: !layout.desktop && layout.form !== null }
                    }
                }
                Column {
                    id: footerColumn
                    x: 24
                    width: layout.width - 48
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 24
                    spacing: 8
                    KitText {
                        objectName: "authFooterText"
                        visible: layout.footerText.length > 0
                        width: parent.width
                        text: layout.footerText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textStyle: layout.theme.text.bodySmall.withSize(12).withColor(layout.theme.colors.textMuted)
                    }
                    Item {
                        id: footerSlot
                        width: parent.width
                        height: layout.footerControl && layout.footerControl.parent === footerSlot
                                ? layout.footerControl.implicitHeight : 0
                        Binding { target: layout.footerControl; property: "width"; value: footerSlot.width; when: layout.footerControl !== null }
                    }
                }
            }
        }
    }
}
