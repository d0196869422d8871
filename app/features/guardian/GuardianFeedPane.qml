import QtQuick
import Murvello

// The Alerts tab: a card per child device, then the latest alerts, newest first.
Flickable {
    id: pane
    objectName: "guardianFeedPane"
    property var theme: Design.theme
    property var viewModel: null
    readonly property var alerts: viewModel
    // Where the focus rests when no request is left to answer (the list's heading).
    property var restFocus: null

    // A request answered from the keyboard takes its buttons away: the focus
    // goes on to the next request still to answer, or to the list's heading.
    function focusAfterAnswer(from) {
        for (let i = 0; i < cards.count; ++i) {
            const card = cards.itemAt(i)
            if (card && card !== from && card.answerable) {
                card.focusAnswer()
                return
            }
        }
        if (pane.restFocus) pane.restFocus()
    }
    contentHeight: page.implicitHeight + 24
    clip: true
    boundsBehavior: Flickable.DragOverBounds
    onDragEnded: if (contentY < -64 && alerts) alerts.refresh()

    KitFocusScroller { flickable: pane }

    Column {
        id: page
        x: 20
        width: pane.width - 40
        spacing: 12

        LoadFailure {
            objectName: "guardianAlertsDevicesFailed"
            visible: pane.alerts && pane.alerts.devicesFailed
            width: parent.width
            retryAction: function() { pane.alerts.retryDevices() }
        }
        Repeater {
            id: cards
            model: pane.alerts ? pane.alerts.deviceCards : []
            delegate: GuardianDeviceCard {
                id: deviceCard
                width: page.width
                card: model.entry
                viewModel: pane.alerts
                onAnsweredFromKeyboard: pane.focusAfterAnswer(deviceCard)
            }
        }

        SectionLabel { text: L10n.s.guardianLatestAlerts }

        PulseNote {
            objectName: "guardianActivityNote"
            visible: pane.alerts && pane.alerts.activityFailure !== GuardianAlertsViewModel.ActivityNone
            width: parent.width
            tone: pane.alerts && pane.alerts.activityFailure === GuardianAlertsViewModel.ActivityNoAccount ? "neutral" : "caution"
            icon: Icons.info
            text: !pane.alerts ? "" : pane.alerts.activityFailure === GuardianAlertsViewModel.ActivityNoAccount ? L10n.s.guardianActivityNoAccount
                                                                         : L10n.s.guardianActivityFailed
        }
        PulseTextAction {
            visible: pane.alerts && pane.alerts.activityFailure === GuardianAlertsViewModel.ActivityRetry
            label: L10n.s.guardianTryAgain
            pressAction: function() { pane.alerts.retryActivity() }
        }

        SkeletonList { visible: pane.alerts && pane.alerts.feedState === GuardianAlertsViewModel.FeedLoading; width: parent.width; count: 3 }
        SkeletonList { visible: pane.alerts && pane.alerts.feedState === GuardianAlertsViewModel.FeedPlaceholder; width: parent.width; count: 2 }
        LoadFailure {
            objectName: "guardianFeedFailed"
            visible: pane.alerts && pane.alerts.feedState === GuardianAlertsViewModel.FeedFailure
            width: parent.width
            retryAction: function() { pane.alerts.retryFeed() }
        }
        EmptyState {
            objectName: "guardianFeedEmpty"
            visible: pane.alerts && pane.alerts.feedState === GuardianAlertsViewModel.FeedEmpty
            width: parent.width
            compact: true
            icon: Icons.bell
            title: L10n.s.guardianFeedEmptyTitle
            message: L10n.s.guardianFeedEmptyBody
        }
        Repeater {
            model: pane.alerts && pane.alerts.feedState === GuardianAlertsViewModel.FeedLines ? pane.alerts.lines : []
            delegate: GuardianFeedLine {
                objectName: "guardianFeedLine" + index
                width: page.width
                line: model.entry
                onTapped: pane.alerts.tapLine(model.key || "")
            }
        }

        PulseNote { width: parent.width; icon: Icons.info; text: L10n.s.guardianFeedNote }
    }
}
