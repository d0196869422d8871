import QtQuick
import Murvello

// The block of a failed load; the retry button only when a retry is given.
Item {
    id: failure
    property var theme: Design.theme
    property var retryAction: null

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 32

    Column {
        id: column
        x: 16
        y: 16
        width: failure.width - 32
        spacing: 4
        Row {
            spacing: 8
            KitIcon { glyph: Icons.cloudOff; size: 20; color: failure.theme.colors.caution; anchors.verticalCenter: parent.verticalCenter }
            KitText { text: L10n.s.kitLoadFailureTitle; textStyle: failure.theme.text.titleSmall; anchors.verticalCenter: parent.verticalCenter }
        }
        KitText {
            width: parent.width
            text: L10n.s.kitLoadFailureBody
            textStyle: failure.theme.text.bodySmall.withColor(failure.theme.colors.textBody)
            wrapMode: Text.Wrap
        }
        Item { visible: failure.retryAction !== null; width: 1; height: 4 }
        KitOutlinedButton {
            objectName: "retryButton"
            visible: failure.retryAction !== null
            theme: failure.theme
            glyph: Icons.refreshCw
            label: L10n.s.kitTryAgain
            pressAction: failure.retryAction
        }
    }
}
