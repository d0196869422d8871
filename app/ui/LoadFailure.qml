import QtQuick
import Murvello

// The block of a failed load; the retry button only when a retry is given. A
// load from this device's own data that fails is a storage fault, not a
// connection problem: `storageFault` says so.
Item {
    id: failure
    property var theme: Design.theme
    property var retryAction: null
    property bool storageFault: false
    // The backend answered with an error or a reply of the wrong form: the
    // connection is fine, so it must not be blamed.
    property bool serverFault: false
    // This device's protection service did not answer: nothing went over the
    // network at all.
    property bool serviceFault: false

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
            KitIcon {
                glyph: failure.storageFault || failure.serviceFault ? Icons.info : Icons.cloudOff
                size: 20
                color: failure.theme.colors.caution
                anchors.verticalCenter: parent.verticalCenter
            }
            KitText {
                objectName: "loadFailureTitle"
                text: failure.storageFault ? L10n.s.kitStorageFaultTitle : L10n.s.kitLoadFailureTitle
                textStyle: failure.theme.text.titleSmall
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        KitText {
            width: parent.width
            objectName: "loadFailureBody"
            text: failure.storageFault ? L10n.s.kitStorageFaultBody
                : failure.serverFault ? L10n.s.kitServerFaultBody
                : failure.serviceFault ? L10n.s.kitServiceFaultBody : L10n.s.kitLoadFailureBody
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
