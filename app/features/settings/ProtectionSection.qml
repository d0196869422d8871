import QtQuick
import Murvello

// What keeps blocking in force: the parental PIN, what this device covers,
// the permissions, the device administrator and, in the "You" page, the family.
Column {
    id: section
    property var theme: Design.theme
    property bool showFamily: false
    property var controller: null
    property var capabilities: null
    property var permissions: null
    property int familyDevices: 0
    property var router: AppContext.appRouter
    property var requests: AppContext.permissionRequests
    readonly property alias model: vm
    readonly property alias coverageSheet: coverage
    readonly property alias permissionsSheet: permissionsSheet
    readonly property alias unlockSheet: unlock
    readonly property alias consentHost: consentHost

    spacing: 10

    ProtectionSectionModel {
        id: vm
        controller: section.controller
        capabilities: section.capabilities
        permissions: section.permissions
        familyDevices: section.familyDevices
        requests: section.requests
    }

    SectionLabel { text: L10n.s.settingsProtectionLabel }
    PulseCard {
        width: parent.width
        padding: 16
        Column {
            width: parent.width
            ProtectionRow {
                objectName: "protectionPinRow"
                width: parent.width
                icon: String.fromCodePoint(0xE10B)
                info: vm.pinRow
                // The PIN screen, in its change mode when a PIN is set.
                tapAction: function() { section.pinRequested(vm.pinSet) }
            }
            PulseDivider { width: parent.width }
            ProtectionRow {
                objectName: "protectionCoverageRow"
                width: parent.width
                icon: String.fromCodePoint(0xE1FF)
                info: vm.coverageRow
                tapAction: function() { coverage.open() }
            }
            PulseDivider { width: parent.width }
            ProtectionRow {
                objectName: "protectionPermissionsRow"
                width: parent.width
                icon: String.fromCodePoint(0xE297)
                info: vm.permissionsRow
                tapAction: function() { permissionsSheet.open() }
            }
            PulseDivider { visible: vm.adminRow.visible; width: parent.width }
            ProtectionRow {
                objectName: "protectionAdminRow"
                visible: vm.adminRow.visible
                width: parent.width
                icon: String.fromCodePoint(0xE647)
                info: vm.adminRow
                tapAction: function() { section.unlockRequested("deviceAdmin") }
            }
            PulseDivider { visible: section.showFamily; width: parent.width }
            ProtectionRow {
                objectName: "protectionFamilyRow"
                visible: section.showFamily
                width: parent.width
                icon: String.fromCodePoint(0xE2D7)
                info: vm.familyRow
                tapAction: function() { if (section.router) section.router.push("/family") }
            }
        }
    }

    // The PIN screen (asking the current PIN first when one is set) and the
    // unlock sheet for the device administrator, opened by the page.
    signal pinRequested(bool requireCurrent)
    signal unlockRequested(string purpose)

    CoverageSheet {
        id: coverage
        objectName: "coverageSheet"
        model: vm
    }
    PermissionsSheet {
        id: permissionsSheet
        objectName: "permissionsSheet"
        model: vm
    }

    onUnlockRequested: (purpose) => unlock.openFor(purpose)
    UnlockSheet {
        id: unlock
        objectName: "protectionAdminUnlockSheet"
    }

    Connections {
        target: section.requests
        function onConsentRequested(ticket, pendingAudience) {
            // Only the section whose sheet asked: another settings page may be
            // alive underneath.
            if (!permissionsSheet.opened) return
            consentTicket.take(ticket)
            consentHost.openPage("qrc:/Murvello/features/permissions/UsageAccessConsentScreen.qml",
                                 { pendingAudience: pendingAudience })
            consentHost.page.closed.connect((allowed) => consentTicket.answer(allowed))
        }
    }
    ConsentTicket {
        id: consentTicket
        requests: section.requests
    }
    SettingsPageHost {
        id: consentHost
        objectName: "protectionConsentHost"
        // Escape leaves the disclosure unanswered: the request ends as refused.
        onClosed: Qt.callLater(() => consentTicket.answer(false))
    }
}
