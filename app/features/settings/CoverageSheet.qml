import QtQuick
import Murvello

// What this device covers: its tier, the five capabilities and its limitations.
KitBottomSheet {
    id: sheet
    property var model: null
    title: L10n.s.settingsCoverageSheetTitle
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
            StatusCard {
                width: parent.width
                tone: sheet.model ? sheet.model.tier.tone : "neutral"
                icon: sheet.model ? sheet.model.tier.icon : ""
                title: sheet.model ? sheet.model.tier.title : ""
                body: sheet.model ? sheet.model.tier.body : ""
            }
            CapabilityChecklist {
                width: parent.width
                rows: sheet.model ? sheet.model.capabilityRows : null
            }
            KitText {
                text: L10n.s.settingsCoverageSheetHeading
                textStyle: sheet.theme.text.titleSmall
                Accessible.role: Accessible.Heading
            }
            LimitationsList {
                width: parent.width
                lines: sheet.model ? sheet.model.limitations : null
            }
        }
    }
}
