import QtQuick
import Murvello

// A section title with an optional line below it, and 8 of space after.
Item {
    id: header
    property var theme: Design.theme
    property string title
    // Empty: no subtitle line.
    property string subtitle

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 8

    Column {
        id: column
        width: header.width
        spacing: 4
        KitText {
            objectName: "sectionTitle"
            width: parent.width
            text: header.title
            wrapMode: Text.Wrap
            textStyle: header.theme.text.titleMedium
            Accessible.role: Accessible.Heading
            Accessible.name: header.title
        }
        KitText {
            objectName: "sectionSubtitle"
            visible: header.subtitle.length > 0
            width: parent.width
            text: header.subtitle
            wrapMode: Text.Wrap
            textStyle: header.theme.text.bodySmall.withColor(header.theme.colors.textBody)
        }
    }
}
