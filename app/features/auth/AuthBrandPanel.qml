import QtQuick
import Murvello

// The desktop side panel: always dark; the wordmark at the top, the title,
// body and kicker rows in the middle, the footer line at the bottom.
Rectangle {
    id: panel
    objectName: "authBrandPanel"
    readonly property var theme: Design.darkTheme
    property string title
    property string body
    // [{label, text}]
    property var rows: []
    property string footer
    property real labelWidth: 118

    color: theme.colors.background

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 48
        contentHeight: Math.max(height, content.implicitHeight)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Item {
            id: content
            width: flick.width
            height: flick.contentHeight
            implicitHeight: top.implicitHeight + middle.implicitHeight + bottom.implicitHeight + 96

            BrandWordmark {
                id: top
                theme: panel.theme
                fontSize: 18
                glow: true
            }
            Column {
                id: middle
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0
                KitText {
                    width: parent.width
                    text: panel.title
                    wrapMode: Text.Wrap
                    textStyle: panel.theme.text.displaySmall.withSize(40).withWeight(800)
                               .withColor(panel.theme.colors.textPrimary)
                    Accessible.role: Accessible.Heading
                }
                Item { width: 1; height: 16 }
                KitText {
                    width: parent.width
                    text: panel.body
                    wrapMode: Text.Wrap
                    textStyle: panel.theme.text.bodyLarge.withColor(panel.theme.colors.textBody)
                }
                Item { width: 1; height: 28 }
                Repeater {
                    model: panel.rows
                    Column {
                        width: middle.width
                        Rectangle { width: parent.width; height: 1; color: panel.theme.colors.hairline }
                        Row {
                            width: parent.width
                            topPadding: 14
                            bottomPadding: 14
                            KitText {
                                width: panel.labelWidth
                                text: modelData.label
                                textStyle: panel.theme.monoKicker.withColor(panel.theme.colors.textSubtle)
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            KitText {
                                width: parent.width - panel.labelWidth
                                text: modelData.text
                                wrapMode: Text.Wrap
                                textStyle: panel.theme.text.bodyMedium.withColor(panel.theme.colors.textPrimary)
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
                Rectangle { width: parent.width; height: 1; color: panel.theme.colors.hairline }
            }
            KitText {
                id: bottom
                visible: panel.footer.length > 0
                anchors.bottom: parent.bottom
                width: parent.width
                text: panel.footer
                wrapMode: Text.Wrap
                textStyle: panel.theme.monoKicker.withColor(panel.theme.colors.textSubtle)
            }
        }
    }
}
