import QtQuick
import Murvello

// Every limitation the enforcement side reports, opened from the permissions
// step's caution note.
KitBottomSheet {
    id: sheet
    // A LimitationLinesModel.
    property QtObject lines: null
    title: L10n.s.blockingLimitationsTitle
    height: Math.min(maxHeight, content.implicitHeight + 52)

    contentItem: Flickable {
        contentHeight: content.implicitHeight + 52
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            x: 20
            y: 28
            width: parent.width - 40
            spacing: 14
            KitText {
                text: sheet.title
                textStyle: sheet.theme.text.headlineSmall
                Accessible.role: Accessible.Heading
            }
            LimitationsList {
                width: parent.width
                lines: sheet.lines
            }
        }
    }
}
