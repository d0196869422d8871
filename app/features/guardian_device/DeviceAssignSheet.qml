import QtQuick
import Murvello

// Chooses a rule set to assign: every set stored here, those already assigned
// included. A tap closes the sheet and assigns it; dismissing assigns nothing.
KitBottomSheet {
    id: sheet
    property var viewModel: null
    readonly property var vm: viewModel
    title: L10n.s.guardianDeviceAssign
    height: Math.min(maxHeight, content.implicitHeight + 48)

    contentItem: Flickable {
        id: flick
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            x: 20
            y: 24
            width: flick.width - 40
            spacing: 8
            SkeletonList {
                objectName: "assignLoading"
                visible: sheet.vm && sheet.vm.availableState === DeviceDetailViewModel.AvailableLoading
                width: parent.width
                count: 3
            }
            LoadFailure {
                objectName: "assignFailure"
                visible: sheet.vm && sheet.vm.availableState === DeviceDetailViewModel.AvailableFailure
                width: parent.width
                retryAction: function() { sheet.vm.retryAvailable() }
            }
            EmptyState {
                objectName: "assignEmpty"
                visible: sheet.vm && sheet.vm.availableState === DeviceDetailViewModel.AvailableEmpty
                width: parent.width
                compact: true
                icon: Icons.listChecks
                title: L10n.s.guardianDeviceNoSetsTitle
                message: L10n.s.guardianDeviceNoSetsBody
            }
            KitText {
                objectName: "assignHeader"
                visible: sheet.vm && sheet.vm.availableState === DeviceDetailViewModel.AvailableList
                width: parent.width
                bottomPadding: 4
                text: L10n.s.guardianDeviceAssign
                textStyle: sheet.theme.text.titleMedium
                Accessible.role: Accessible.Heading
            }
            Repeater {
                model: sheet.vm && sheet.vm.availableState === DeviceDetailViewModel.AvailableList ? sheet.vm.availableSets : []
                delegate: DeviceRuleSetTile {
                    objectName: "assignRow_" + model.id
                    width: content.width
                    name: model.name
                    line: model.line
                    pressAction: function() {
                        var id = model.id
                        sheet.close()
                        sheet.vm.assign(id)
                    }
                }
            }
        }
    }
}
