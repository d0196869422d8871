import QtQuick
import Murvello

// Every component of the kit on one page, in the theme it is given. Rendered by
// tst_kit_gallery.qml into docs/kit/; not part of the app's navigation.
Rectangle {
    id: gallery
    property var theme: Design.theme
    readonly property var c: theme.colors
    width: 1280
    height: content.implicitHeight + 64
    color: theme.pageBackground

    component Section: Column {
        property string title
        spacing: 12
        width: (gallery.width - 64 - 32) / 2
        BlockHeader { theme: gallery.theme; title: parent.title; width: parent.width }
    }

    Row {
        id: content
        x: 32
        y: 32
        spacing: 32
        readonly property real implicitHeight: Math.max(left.implicitHeight, right.implicitHeight)

        Column {
            id: left
            spacing: 28
            width: (gallery.width - 96) / 2

            PulseHeader {
                theme: gallery.theme
                width: parent.width
                title: "Kit"
                subtitle: gallery.theme.name + " · " + L10n.localeName
                showBack: true
                backAction: function() {}
                leftPadding: 0
                trailing: BrandWordmark { theme: gallery.theme; fontSize: 16; markSize: 10; glow: true }
            }

            Section {
                title: "Buttons"
                PulsePrimaryButton { theme: gallery.theme; label: L10n.s.kitTryAgain; leadingIcon: Icons.refreshCw; trailingIcon: Icons.arrowLeft; pressAction: function() {} }
                PulsePrimaryButton { theme: gallery.theme; label: L10n.s.kitLoading; busy: true; pressAction: function() {} }
                PulsePrimaryButton { theme: gallery.theme; label: L10n.s.kitCancel; buttonHeight: 48 }
                PulseGhostButton { theme: gallery.theme; label: L10n.s.kitPinShow; leadingIcon: Icons.eye; pressAction: function() {} }
                PulseTextAction { theme: gallery.theme; label: L10n.s.kitLoadFailureBody; pressAction: function() {} }
            }

            Section {
                title: "Toggles"
                Row {
                    spacing: 16
                    PulseSwitch { theme: gallery.theme; value: true; changeAction: function(v) {} }
                    PulseSwitch { theme: gallery.theme; value: false; changeAction: function(v) {} }
                    PulseSwitch { theme: gallery.theme; value: true }
                    PulseCheckbox { theme: gallery.theme; value: true; changeAction: function(v) {} }
                    PulseCheckbox { theme: gallery.theme; value: false; changeAction: function(v) {} }
                    PulseRadio { theme: gallery.theme; selected: true; anchors.verticalCenter: parent.verticalCenter }
                    PulseRadio { theme: gallery.theme; selected: false; anchors.verticalCenter: parent.verticalCenter }
                }
                SegmentedTabs {
                    theme: gallery.theme
                    width: parent.width
                    options: [{ label: L10n.t("weekdayLongMon"), icon: Icons.clock }, { label: L10n.t("weekdayLongTue") }, { label: L10n.t("weekdayLongWed") }]
                    selectedIndex: 0
                    changeAction: function(i) {}
                }
                Row {
                    spacing: 8
                    ChoicePill { theme: gallery.theme; label: L10n.t("categoryNameSocial"); selected: true; tapAction: function() {} }
                    ChoicePill { theme: gallery.theme; label: L10n.t("categoryNameVideo"); tapAction: function() {} }
                    ThemeSwitch { theme: gallery.theme; mode: gallery.theme.dark ? "dark" : "light"; changeAction: function(m) {} }
                }
                Row {
                    spacing: 12
                    ChoiceTile {
                        theme: gallery.theme; selected: true; width: 200; radius: 16; tapAction: function() {}
                        KitText { text: L10n.t("roleOwn"); textStyle: gallery.theme.text.titleSmall }
                    }
                    ChoiceTile {
                        theme: gallery.theme; selected: false; width: 200; radius: 16; tapAction: function() {}
                        KitText { text: L10n.t("roleResp"); textStyle: gallery.theme.text.titleSmall }
                    }
                }
            }

            Section {
                title: "Form"
                LabeledTextField { theme: gallery.theme; width: parent.width; label: "E-mail"; hint: "nome@exemplo.com"; helpText: L10n.t("permissionShortVpn"); prefixIcon: Icons.userRound }
                LabeledTextField { theme: gallery.theme; width: parent.width; label: L10n.s.kitPinNew; labelAbove: true; errorText: L10n.s.kitPinLength; text: "12345" }
                PinForm { theme: gallery.theme; width: parent.width; askCurrentPin: true; showStorageNote: true }
            }
        }

        Column {
            id: right
            spacing: 28
            width: (gallery.width - 96) / 2

            Section {
                title: "Surfaces"
                Row {
                    spacing: 24
                    PulseCore { theme: gallery.theme; size: 150; progress: 0.62; strokeWidth: 6; coreFraction: 0.92
                        KitText { anchors.centerIn: parent; text: "04:12"; textStyle: gallery.theme.text.displayMedium } }
                    PulseCore { theme: gallery.theme; size: 56; progress: 1; strokeWidth: 4; coreFraction: 6 / 7; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        spacing: 8
                        GradientBadge { theme: gallery.theme; size: 56; icon: Icons.trophy }
                        GradientBadge { theme: gallery.theme; size: 40; icon: Icons.sparkles; shape: "rectangle"; radius: 12 }
                        GradientIcon { theme: gallery.theme; glyph: Icons.house }
                    }
                }
                PulseCard {
                    theme: gallery.theme; width: parent.width; radius: 20; padding: 18
                    implicitHeight: cardColumn.implicitHeight + 36
                    Column {
                        id: cardColumn
                        width: parent.width
                        spacing: 8
                        MonoKicker { theme: gallery.theme; text: "MINHAS TAREFAS" }
                        KitText { text: L10n.t("protectionTitleActive"); textStyle: gallery.theme.text.titleLarge }
                        KitText { width: parent.width; wrapMode: Text.Wrap; text: L10n.t("protectionBodyActive"); textStyle: gallery.theme.text.bodyMedium }
                        PulseProgressBar { theme: gallery.theme; width: parent.width; value: 0.375; barHeight: 6; semanticsLabel: "progress" }
                        PulseDivider { theme: gallery.theme; width: parent.width }
                    }
                }
                PulseWashCard {
                    theme: gallery.theme; width: parent.width; radius: 22; padding: 20
                    implicitHeight: washText.implicitHeight + 40
                    KitText { id: washText; width: parent.width; wrapMode: Text.Wrap; text: L10n.t("tierBodyHardened"); textStyle: gallery.theme.text.bodyLarge }
                }
                Flow {
                    width: parent.width
                    spacing: 8
                    StatePill { theme: gallery.theme; label: L10n.t("protectionTitleActive"); tone: "positive"; dot: true }
                    StatePill { theme: gallery.theme; label: L10n.t("protectionTitleDegraded"); tone: "caution"; icon: Icons.info }
                    StatePill { theme: gallery.theme; label: L10n.t("tierTitleStandard"); tone: "brand"; icon: Icons.shield }
                    StatePill { theme: gallery.theme; label: L10n.t("protectionTitleInactive"); tone: "neutral" }
                    FolegoPill { theme: gallery.theme; label: L10n.folegoMinutes(25); semanticsLabel: L10n.tasksRewardSemantics(25); tapAction: function() {} }
                }
                PulseNote { theme: gallery.theme; width: parent.width; icon: Icons.info; tone: "brand"; text: L10n.t("permissionPurposeWindowsService") }
                PulseNote { theme: gallery.theme; width: parent.width; icon: Icons.clockAlert; tone: "caution"; text: L10n.t("tamperClockTamper") }
            }

            Section {
                title: "Feedback"
                PulseCard {
                    theme: gallery.theme; width: parent.width; padding: 0; clip: true
                    implicitHeight: failureBlock.implicitHeight
                    LoadFailure { id: failureBlock; theme: gallery.theme; width: parent.width; retryAction: function() {} }
                }
                SkeletonList { theme: gallery.theme; width: parent.width; count: 2 }
                PulseCard {
                    theme: gallery.theme; width: parent.width; padding: 0
                    implicitHeight: emptyBlock.implicitHeight
                    EmptyState { id: emptyBlock; theme: gallery.theme; width: parent.width; icon: Icons.listChecks; title: L10n.t("fmtAllTheTime"); message: L10n.t("protectionBodyInactive"); actionLabel: L10n.s.kitTryAgain; action: function() {}; compact: true }
                }
            }
        }
    }
}
