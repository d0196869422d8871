import QtQuick
import Murvello

// The Apps tab of this device's own set: on this computer apps are blocked by
// executable name, so it is the identifier editor with the personal note,
// hint and save feedback, and the app sheet on a tap on a rule.
Item {
    id: pane
    property var services: null
    property var messenger: null
    readonly property alias editor: editor
    readonly property alias sheet: sheet

    CrossPlatformAppsEditor {
        id: editor
        anchors.fill: parent
        services: pane.services
        subject: pane.services ? pane.services.personalSubject : null
        messenger: pane.messenger
        tapAction: (identifier, label) => sheet.openFor(identifier, label)
    }

    AppSheet {
        id: sheet
        objectName: "blockingAppSheet"
        services: pane.services
        subject: pane.services ? pane.services.personalSubject : null
    }
}
