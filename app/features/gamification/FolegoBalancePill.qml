import QtQuick
import Murvello

// The live balance ("57 min"); a tap opens the ledger sheet.
FolegoPill {
    id: pill
    // The newest ledger events (a FolegoLedgerModel); none shows the empty ledger.
    property var ledger: null
    readonly property alias sheet: sheet

    tapAction: () => sheet.open()

    FolegoLedgerSheet {
        id: sheet
        objectName: "folegoLedgerSheet"
        ledger: pill.ledger
    }
}
