import QtQuick
import Murvello

// Every component of the kit on one page, in the theme it is given. Rendered by
// tst_kit_gallery.qml into docs/kit/; not part of the app's navigation.
Rectangle {
    id: gallery
    property var theme: Design.theme
    readonly property var c: theme.colors
    // The gallery's own words (section titles, sample data) in the picture's
    // language; the components' texts come from the catalogue.
    readonly property bool pt: L10n.localeName === "pt"
    function say(en, pt) { return gallery.pt ? pt : en }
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
                subtitle: ({ light: gallery.say("Light", "Claro"), dark: gallery.say("Dark", "Escuro"),
                            kidLight: gallery.say("Kid, light", "Criança, claro"), kidDark: gallery.say("Kid, dark", "Criança, escuro") })[gallery.theme.name]
                          + " · " + gallery.say("English", "Português")
                showBack: true
                backAction: function() {}
                leftPadding: 0
                trailing: BrandWordmark { theme: gallery.theme; fontSize: 16; markSize: 10; glow: true }
            }

            Section {
                title: gallery.say("Buttons", "Botões")
                PulsePrimaryButton { theme: gallery.theme; label: L10n.s.kitTryAgain; leadingIcon: Icons.refreshCw; trailingIcon: Icons.arrowLeft; pressAction: function() {} }
                PulsePrimaryButton { theme: gallery.theme; label: L10n.s.kitLoading; busy: true; pressAction: function() {} }
                PulsePrimaryButton { theme: gallery.theme; label: L10n.s.kitCancel; buttonHeight: 48 }
                PulseGhostButton { theme: gallery.theme; label: L10n.s.kitPinShow; leadingIcon: Icons.eye; pressAction: function() {} }
                PulseTextAction { theme: gallery.theme; label: L10n.s.kitLoadFailureBody; pressAction: function() {} }
            }

            Section {
                title: gallery.say("Toggles", "Seleção")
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
                    ChoicePill { theme: gallery.theme; label: L10n.t("weekdayShortMon"); checkMark: true; selected: true; tapAction: function() {} }
                    ChoicePill { theme: gallery.theme; label: L10n.t("weekdayShortTue"); checkMark: true; tapAction: function() {} }
                    ThemeSwitch { theme: gallery.theme; mode: gallery.theme.dark ? "dark" : "light"; changeAction: function(m) {} }
                }
                ThemeSwitch { theme: gallery.theme; withSystem: true; mode: "system"; changeAction: function(m) {} }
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
                title: gallery.say("Form", "Formulário")
                LabeledTextField { theme: gallery.theme; width: parent.width; label: "E-mail"; hint: gallery.say("name@example.com", "nome@exemplo.com"); helpText: L10n.t("permissionShortVpn"); prefixIcon: Icons.userRound }
                LabeledTextField { theme: gallery.theme; width: parent.width; label: L10n.s.kitPinNew; labelAbove: true; errorText: L10n.s.kitPinLength; text: "12345" }
                PinForm { theme: gallery.theme; width: parent.width; askCurrentPin: true; showStorageNote: true }
            }

            Section {
                title: gallery.say("Cards and rows", "Cartões e linhas")
                SectionLabel { theme: gallery.theme; text: gallery.say("PROTECTION", "PROTEÇÃO") }
                SectionHeader { theme: gallery.theme; width: parent.width; title: L10n.t("roleOwn"); subtitle: L10n.t("protectionBodyActive") }
                SelectableCard { theme: gallery.theme; width: parent.width; icon: Icons.userRound; title: L10n.t("roleOwn"); description: L10n.t("tierBodyHardened"); selected: true; tapAction: function() {} }
                SelectableCard { theme: gallery.theme; width: parent.width; icon: Icons.heartHandshake; title: L10n.t("roleResp"); description: L10n.t("protectionBodyInactive"); tapAction: function() {} }
                PulseCard {
                    theme: gallery.theme; width: parent.width; padding: 0; clip: true
                    implicitHeight: menuColumn.implicitHeight
                    Column {
                        id: menuColumn
                        width: parent.width
                        MenuRow { theme: gallery.theme; width: parent.width; icon: Icons.bell; accent: gallery.c.caution; title: L10n.t("permissionNameNotifications"); detail: L10n.t("permissionStateGranted"); tapAction: function() {} }
                        MenuRow { theme: gallery.theme; width: parent.width; icon: Icons.shield; accent: gallery.c.brand; title: L10n.t("tierTitleStandard"); detail: L10n.t("protectionTitleActive"); detailColor: gallery.c.positiveText; tapAction: function() {}; trailing: MenuRowPill { theme: gallery.theme; text: "PRO" } }
                        MenuRow { theme: gallery.theme; width: parent.width; icon: Icons.lock; accent: gallery.c.brand; title: L10n.s.kitPinNew; detail: L10n.t("permissionStateNotApplicable"); enabled: false; tapAction: function() {} }
                    }
                }
                StatusCard {
                    theme: gallery.theme; width: parent.width; tone: "critical"; icon: Icons.info
                    title: L10n.s.kitLoadFailureTitle; body: L10n.s.kitLoadFailureBody
                    listTitle: L10n.t("protectionTitleDegraded"); items: [L10n.t("permissionNameWindowsService"), L10n.t("permissionNameVpn")]
                    footnote: L10n.t("permissionPurposeWindowsService")
                    action: PulseTextAction { theme: gallery.theme; width: implicitWidth; label: L10n.s.kitTryAgain; pressAction: function() {} }
                }
                Row {
                    spacing: 10
                    Repeater {
                        model: [["Explorer", "explorer.exe"], ["", "cmd.exe"], ["ctfmon", "ctfmon.exe"], ["Visual Studio", "devenv.exe"], ["  ", ""], ["Spotify", "spotify.exe"]]
                        AppLetterAvatar { theme: gallery.theme; label: modelData[0]; identifier: modelData[1]; size: 40; cornerRadius: 12 }
                    }
                    AppInitialBadge { theme: gallery.theme; name: "Google Chrome" }
                    AppInitialBadge { theme: gallery.theme; name: "discord"; muted: true }
                    AppInitialBadge { theme: gallery.theme; name: "" }
                }
            }
        }

        Column {
            id: right
            spacing: 28
            width: (gallery.width - 96) / 2

            Section {
                title: gallery.say("Surfaces", "Superfícies")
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
                        MonoKicker { theme: gallery.theme; text: L10n.s.tasksMyTasks }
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
                title: gallery.say("Feedback", "Avisos")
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

            Section {
                title: gallery.say("Charts", "Gráficos")
                PulseCard {
                    theme: gallery.theme; width: parent.width; padding: 16
                    implicitHeight: usageChart.implicitHeight + 32
                    UsageBarChart {
                        id: usageChart
                        theme: gallery.theme; width: parent.width
                        values: [0, 0, 0, 0, 0, 0, 0, 420, 1800, 2400, 3600, 3000, 1200, 900, 2700, 4200, 3300, 1500, 600, 2100, 3000, 1800, 300, 0]
                        max: 3600; maxLabel: "1 h"; semanticLabel: "usage"
                        ticks: [{ index: 0, label: "00h" }, { index: 6, label: "06h" }, { index: 12, label: "12h" }, { index: 18, label: "18h" }]
                    }
                }
            }

            Section {
                title: gallery.say("Device", "Aparelho")
                CapabilityChecklist { theme: gallery.theme; width: parent.width; rows: CapabilityRowsModel { capabilities: ({ canBlockApps: true, canBlockDomains: true, canBlockCategories: true, resistsUninstall: false, survivesReboot: true }) } }
                LimitationsList { theme: gallery.theme; width: parent.width
                                  lines: LimitationLinesModel { limitations: gallery.pt ? ["Navegadores em modo anônimo usam o filtro de DNS.", "Aplicativos portáteis só são bloqueados pelo nome do arquivo."]
                                                                                    : ["Browsers in private mode use the DNS filter.", "Portable apps are blocked by their file name only."] } }
                LimitationsList { theme: gallery.theme; width: parent.width; lines: LimitationLinesModel {} }
                PermissionTile { theme: gallery.theme; width: parent.width; permission: "windowsService"; permissionState: "permanentlyDenied"; grantAction: function() {} }
                InviteCodeCard { theme: gallery.theme; width: parent.width; code: "K7Q2MX"; copyAction: function() {} }
                Row {
                    spacing: 12
                    StatusCard { theme: gallery.theme; width: (parent.parent.width - 24) / 3; tone: "positive"; icon: Icons.shieldCheck; title: L10n.t("protectionTitleActive") }
                    StatusCard { theme: gallery.theme; width: (parent.parent.width - 24) / 3; tone: "caution"; icon: Icons.clockAlert; title: L10n.t("protectionTitleDegraded") }
                    StatusCard { theme: gallery.theme; width: (parent.parent.width - 24) / 3; tone: "neutral"; icon: Icons.info; title: L10n.t("tierTitleStandard") }
                }
            }

            // The kid screens' own pieces, in the kid themes.
            Section {
                id: kidSection
                visible: gallery.theme.kid
                title: gallery.say("Kid components", "Componentes da criança")
                readonly property var kt: gallery.theme
                readonly property var k: gallery.theme.kidColors
                KidSectionLabel { kidTheme: kidSection.kt; width: parent.width; text: gallery.say("THIS WEEK", "ESTA SEMANA"); trailing: "3/5" }
                KidProgressBar { kidTheme: kidSection.kt; width: parent.width; value: 0.6 }
                KidRow {
                    kidTheme: kidSection.kt; width: parent.width; cornerRadius: 20; background: kidSection.k.surfaceAlt
                    title: gallery.say("Fractions", "Frações"); subtitle: gallery.say("3 of 5 answered", "3 de 5 respondidas")
                    tapAction: function() {}
                    leading: Component { KidIconTile { kidTheme: kidSection.kt; size: 40; glyph: Icons.bookOpenText } }
                    trailing: Component { KitIcon { glyph: Icons.chevronRight; color: kidSection.k.inkMuted } }
                }
                KidGrid {
                    width: parent.width
                    columns: 3
                    gap: 12
                    KidStat { kidTheme: kidSection.kt; value: "4"; label: gallery.say("lessons", "lições"); caption: gallery.say("this week", "nesta semana") }
                    KidStat { kidTheme: kidSection.kt; value: "120"; label: gallery.say("coins", "moedas"); caption: gallery.say("earned", "ganhas") }
                    KidStat { kidTheme: kidSection.kt; label: gallery.say("screen time", "tempo de tela"); caption: gallery.say("not measured here", "não medido aqui") }
                    KidStat { kidTheme: kidSection.kt; value: "2"; label: gallery.say("games", "jogos"); caption: gallery.say("played today", "jogados hoje") }
                }
            }
        }
    }
}
