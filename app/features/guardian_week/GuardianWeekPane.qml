import QtQuick
import Murvello

// The Week tab: the selected child device's weekly report (four figures, the
// highlights) and the request to e-mail the report. Pull to read it again.
Item {
    id: pane
    objectName: "guardianWeekPane"
    property var theme: Design.theme
    property var port: null
    readonly property alias viewModel: vm

    GuardianWeekViewModel { id: vm; port: pane.port }

    function toneColor(tone) {
        return tone === "positive" ? theme.colors.positiveText
             : tone === "caution" ? theme.colors.cautionText : theme.colors.textMuted
    }

    SkeletonList {
        visible: vm.state === GuardianWeekViewModel.Loading
        x: 20
        width: parent.width - 40
        count: 3
    }
    LoadFailure {
        objectName: "guardianWeekFailed"
        visible: vm.state === GuardianWeekViewModel.Failed
        x: 20
        width: parent.width - 40
        retryAction: function() { vm.retryDevices() }
    }
    EmptyState {
        objectName: "guardianWeekNoDevice"
        visible: vm.state === GuardianWeekViewModel.Empty
        width: parent.width
        icon: Icons.house
        title: L10n.s.guardianNoDeviceTitle
        message: L10n.s.guardianNoDeviceBody
        actionLabel: L10n.s.guardianNoDeviceAction
        action: function() { if (AppContext.appRouter) AppContext.appRouter.go("/resp/perfil") }
    }

    Flickable {
        id: flick
        visible: vm.state === GuardianWeekViewModel.Device
        anchors.fill: parent
        contentHeight: page.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -64) vm.refresh()

        KitFocusScroller { flickable: flick }

        Column {
            id: page
            width: flick.width

            GuardianDeviceHeader { width: parent.width; port: pane.port }
            Item { width: 1; height: 8 }

            Column {
                x: 20
                width: parent.width - 40
                spacing: 16

                GuardianSignInCard { visible: vm.signInCard; width: parent.width }
                SkeletonList { visible: vm.contentLoading; width: parent.width; count: 4 }

                Column {
                    id: content
                    visible: !vm.signInCard && !vm.contentLoading
                    width: parent.width
                    spacing: 16

                    MonoKicker { objectName: "guardianWeekKicker"; text: vm.kicker }

                    Grid {
                        id: grid
                        columns: 2
                        spacing: 12
                        width: parent.width
                        Repeater {
                            model: vm.cards
                            delegate: PulseCard {
                                objectName: "guardianWeekCard" + index
                                width: (grid.width - 12) / 2
                                height: Math.max(cardBody.implicitHeight + 32, 128)
                                Accessible.name: model.value + " " + model.label
                                                 + (model.caption !== "" ? ". " + model.caption : "")
                                Column {
                                    id: cardBody
                                    width: parent.width
                                    spacing: 2
                                    KitText {
                                        objectName: "guardianWeekValue"
                                        text: model.value
                                        textStyle: pane.theme.text.headlineMedium
                                    }
                                    KitText {
                                        width: parent.width
                                        text: model.label
                                        wrapMode: Text.WordWrap
                                        textStyle: pane.theme.text.bodySmall.withColor(pane.theme.colors.textBody)
                                    }
                                    Item { width: 1; height: 6; visible: model.caption !== "" }
                                    Row {
                                        visible: model.caption !== ""
                                        width: parent.width
                                        spacing: 4
                                        KitIcon {
                                            visible: model.trend !== 0
                                            glyph: model.trend < 0 ? Icons.fromCodePoint(0xE042) : Icons.fromCodePoint(0xE04A)
                                            size: 14
                                            color: pane.toneColor(model.captionTone)
                                        }
                                        KitText {
                                            objectName: "guardianWeekCaption"
                                            width: parent.width - (model.trend !== 0 ? 18 : 0)
                                            text: model.caption
                                            wrapMode: Text.WordWrap
                                            textStyle: pane.theme.text.labelSmall.withColor(pane.toneColor(model.captionTone))
                                        }
                                    }
                                }
                            }
                        }
                    }

                    // The report: loading, failure, why nothing comes, or the highlights.
                    SkeletonList { visible: vm.section === GuardianWeekViewModel.SectionLoading; width: parent.width; count: 2 }
                    GuardianReadFailure {
                        objectName: "guardianWeekFailure"
                        visible: vm.section === GuardianWeekViewModel.SectionFailure
                        width: parent.width
                        kind: vm.failure
                        retryAction: function() { vm.refresh() }
                    }
                    StatusCard {
                        objectName: "guardianWeekCollection"
                        visible: vm.section === GuardianWeekViewModel.SectionCollection
                        width: parent.width
                        tone: vm.collectionTone
                        icon: Icons.chartColumn
                        title: vm.collectionTitle
                        body: vm.collectionBody
                    }
                    StatusCard {
                        objectName: "guardianWeekNoData"
                        visible: vm.section === GuardianWeekViewModel.SectionNoData
                        width: parent.width
                        tone: "neutral"
                        icon: Icons.clock
                        title: L10n.s.guardianNoDataTitle
                        body: vm.noDataBody
                    }
                    Column {
                        objectName: "guardianWeekHighlights"
                        visible: vm.section === GuardianWeekViewModel.SectionHighlights
                        width: parent.width
                        spacing: 12
                        MonoKicker { text: L10n.s.guardianWeekHighlights }
                        KitText {
                            visible: vm.highlights.count === 0
                            width: parent.width
                            text: L10n.s.guardianWeekNoHighlights
                            wrapMode: Text.WordWrap
                            textStyle: pane.theme.text.bodySmall.withColor(pane.theme.colors.textMuted)
                        }
                        Repeater {
                            model: vm.highlights
                            delegate: Row {
                                width: content.width
                                spacing: 12
                                Accessible.role: Accessible.StaticText
                                Accessible.name: model.title + ". " + model.detail
                                Rectangle {
                                    y: 6
                                    width: 8
                                    height: 8
                                    radius: 4
                                    color: model.tone === "positive" ? pane.theme.colors.positiveText
                                                                         : pane.theme.colors.textMuted
                                }
                                Column {
                                    width: parent.width - 20
                                    KitText {
                                        objectName: "guardianWeekHighlightTitle"
                                        width: parent.width
                                        text: model.title
                                        textFormat: Text.PlainText
                                        wrapMode: Text.WordWrap
                                        textStyle: pane.theme.text.bodyMedium.withWeight(Font.Bold)
                                    }
                                    KitText {
                                        objectName: "guardianWeekHighlightDetail"
                                        width: parent.width
                                        text: model.detail
                                        textFormat: Text.PlainText
                                        wrapMode: Text.WordWrap
                                        textStyle: pane.theme.text.bodySmall.withColor(pane.theme.colors.textMuted)
                                    }
                                }
                            }
                        }
                    }

                    // The report of every device by e-mail.
                    Column {
                        width: parent.width
                        spacing: 10
                        PulsePrimaryButton {
                            objectName: "guardianWeekSend"
                            width: parent.width
                            label: L10n.s.guardianWeekSend
                            busy: vm.sending
                            enabled: vm.sendEnabled
                            pressAction: vm.sendEnabled ? (() => vm.send()) : null
                        }
                        PulseNote {
                            objectName: "guardianWeekNote"
                            visible: vm.note !== ""
                            width: parent.width
                            tone: vm.noteTone
                            icon: Icons.info
                            text: vm.note
                        }
                        BlockingNote { width: parent.width; text: L10n.s.guardianWeekEmailNote }
                    }

                    BlockingNote { objectName: "guardianWeekHistory"; width: parent.width; text: vm.historyNote }
                }
            }
        }
    }
}
