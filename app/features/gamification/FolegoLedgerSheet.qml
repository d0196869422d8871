import QtQuick
import QtQuick.Templates as T
import Murvello

// The ledger as a modal bottom sheet, only as tall as its content: the title,
// then the events newest first, or a line saying there are none.
KitBottomSheet {
    id: sheet
    // A FolegoLedgerModel; none (or one without events) shows the empty line.
    property var ledger: null
    readonly property bool empty: !ledger || ledger.empty

    title: L10n.s.gamificationLedgerTitle
    height: content.implicitHeight + 28 + 24
    onAboutToShow: if (ledger) ledger.refreshTimes()

    // What the list may take before it scrolls.
    readonly property real listRoom: maxHeight - 28 - 24 - title.implicitHeight - 12

    contentItem: Item {
        Column {
            id: content
            x: 20
            y: 28
            width: parent.width - 40
            spacing: 0

            KitText {
                id: title
                objectName: "ledgerTitle"
                text: sheet.title
                textStyle: sheet.theme.text.headlineSmall
                Accessible.role: Accessible.Heading
            }
            Item { width: 1; height: 12 }

            KitText {
                objectName: "ledgerEmpty"
                visible: sheet.empty
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.gamificationLedgerEmpty
                textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.textMuted)
            }

            // At most 50 rows: all of them are built, so the sheet knows its height.
            Flickable {
                id: list
                objectName: "ledgerList"
                visible: !sheet.empty
                width: parent.width
                height: visible ? Math.min(rows.implicitHeight, sheet.listRoom) : 0
                contentHeight: rows.implicitHeight
                interactive: contentHeight > height
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                Column {
                    id: rows
                    width: list.width
                    Repeater {
                        model: sheet.ledger
                        delegate: Column {
                            width: rows.width
                            PulseDivider { visible: index > 0; width: parent.width }
                            Item {
                                objectName: "ledgerRow" + index
                                property alias title: rowTitle.text
                                property alias when: rowWhen.text
                                property alias amount: rowAmount.text
                                width: parent.width
                                height: Math.max(texts.implicitHeight, rowAmount.implicitHeight) + 24
                                Accessible.role: Accessible.StaticText
                                Accessible.name: rowTitle.text + ", " + rowWhen.text + ", " + rowAmount.text

                                Column {
                                    id: texts
                                    anchors.left: parent.left
                                    anchors.right: rowAmount.left
                                    anchors.rightMargin: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 2
                                    KitText {
                                        id: rowTitle
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: model.title
                                        textStyle: sheet.theme.text.titleSmall
                                        Accessible.ignored: true
                                    }
                                    KitText {
                                        id: rowWhen
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: model.when
                                        textStyle: sheet.theme.text.bodySmall.withColor(sheet.theme.colors.textMuted)
                                        Accessible.ignored: true
                                    }
                                }
                                KitText {
                                    id: rowAmount
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: model.amount
                                    textStyle: sheet.theme.text.titleMedium.withSize(15).withColor(
                                                   model.positive ? sheet.theme.colors.positiveText
                                                                  : sheet.theme.colors.textPrimary)
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
