import QtQuick
import QtTest
import Murvello

// Cards, rows, charts, checklists, avatars and the invite card in the light
// theme: what they show for their inputs, and which taps reach the callbacks.
Item {
    id: stage
    width: 600
    height: 700

TestCase {
    id: testCase
    name: "KitCards"
    when: windowShown

    readonly property var c: Design.light.colors

    function initTestCase() { Design.reduceMotion = true; L10n.setLocale("en") }
    function cleanupTestCase() { Design.reduceMotion = false }
    function cleanup() { L10n.setLocale("en") }

    function grab(item) {
        let image = null
        item.grabToImage(function(result) { image = result.image })
        tryVerify(function() { return image !== null }, 10000)
        return image
    }
    // Functions do not survive as initial properties: they are set once created.
    function make(component, properties) {
        const initial = {}
        const actions = {}
        for (const key in (properties || {})) {
            if (typeof properties[key] === "function") actions[key] = properties[key]
            else initial[key] = properties[key]
        }
        const item = createTemporaryObject(component, stage, initial)
        verify(item)
        for (const key in actions) item[key] = actions[key]
        waitForRendering(item)
        return item
    }
    function find(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }
    function sameColor(actual, expected, message) {
        compare(Qt.color(actual).toString(), Qt.color(expected).toString(), message)
    }

    Component { id: selectable; SelectableCard { theme: Design.light; width: 360; icon: Icons.shield; title: "Personal"; description: "Rules for me" } }
    Component { id: sectionHeader; SectionHeader { theme: Design.light; width: 300; title: "Devices" } }
    Component { id: sectionLabel; SectionLabel { theme: Design.light; text: "ACCOUNT" } }
    Component { id: menuRow; MenuRow { theme: Design.light; width: 400; icon: Icons.bell; accent: Design.light.colors.caution; title: "Alerts"; detail: "3 new" } }
    Component { id: pill; MenuRowPill { theme: Design.light; text: "NEW" } }
    Component { id: statusCard; StatusCard { theme: Design.light; width: 400; icon: Icons.info; title: "Could not save" } }
    Component { id: chart; UsageBarChart { theme: Design.light; width: 478; semanticLabel: "Screen time today"; maxLabel: "1 h" } }
    Component { id: checklist; CapabilityChecklist { theme: Design.light; width: 400; rows: CapabilityRowsModel {} } }
    Component { id: limitations; LimitationsList { theme: Design.light; width: 400; lines: LimitationLinesModel {} } }
    Component { id: permissionTile; PermissionTile { theme: Design.light; width: 400; permission: "windowsService" } }
    Component { id: letterAvatar; AppLetterAvatar { theme: Design.light; size: 40; cornerRadius: 10 } }
    Component { id: initialBadge; AppInitialBadge { theme: Design.light } }
    Component { id: inviteCard; InviteCodeCard { theme: Design.light; width: 460; code: "K7Q2MX" } }

    function test_selectableCard() {
        let taps = 0
        const card = make(selectable, { selected: false, tapAction: function() { taps++ } })
        const surface = find(card, "cardSurface")
        sameColor(surface.color, c.surface)
        compare(surface.border.width, 1)
        sameColor(surface.border.color, c.border)
        compare(surface.radius, 16)
        verify(!find(card, "selectedMark").visible)
        sameColor(find(card, "cardIcon").color, c.textBody)
        verify(card.height >= 48)
        mouseClick(card)
        compare(taps, 1)
        card.selected = true
        waitForRendering(card)
        sameColor(surface.color, c.brandSoft)
        compare(surface.border.width, 2)
        sameColor(surface.border.color, c.brand)
        verify(find(card, "selectedMark").visible)
        sameColor(find(card, "cardIcon").color, c.onBrandSoft)
        compare(card.Accessible.role, Accessible.RadioButton)
        compare(card.Accessible.name, "Personal")
        verify(card.Accessible.selected)
        verify(card.Accessible.checked)
        verify(card.enabled, "always reported enabled")
        L10n.setLocale("pt")
        verify(findChild(card, "selectedMark").children[1].text === "Selecionado")
    }

    function test_sectionTitles() {
        const plain = make(sectionHeader)
        verify(!find(plain, "sectionSubtitle").visible)
        compare(find(plain, "sectionTitle").Accessible.role, Accessible.Heading)
        compare(plain.height, find(plain, "sectionTitle").height + 8)
        const withSubtitle = make(sectionHeader, { subtitle: "Two paired" })
        verify(find(withSubtitle, "sectionSubtitle").visible)
        sameColor(find(withSubtitle, "sectionSubtitle").color, c.textBody)
        const label = make(sectionLabel)
        sameColor(label.color, c.brand)
        compare(label.font.weight, 700)
        fuzzyCompare(label.font.letterSpacing, 1.68, 0.02)
        const p = make(pill)
        sameColor(p.color, c.ink)
        compare(p.radius, p.height / 2)
        compare(p.width, p.children[0].implicitWidth + 22)
    }

    Component { id: trailingPill; MenuRowPill { theme: Design.light; text: "PRO" } }

    function test_menuRow_data() {
        return [
            { tag: "tappable", enabled: true, withTap: true, trailing: false, forward: true, button: true, taps: 1 },
            { tag: "trailing replaces the chevron", enabled: true, withTap: true, trailing: true, forward: false, button: true, taps: 1 },
            { tag: "disabled keeps the button role", enabled: false, withTap: true, trailing: false, forward: false, button: true, taps: 0 },
            { tag: "no action", enabled: true, withTap: false, trailing: false, forward: false, button: false, taps: 0 },
        ]
    }
    function test_menuRow(data) {
        let taps = 0
        const properties = { enabled: data.enabled }
        if (data.withTap) properties.tapAction = function() { taps++ }
        const row = make(menuRow, properties)
        if (data.trailing) {
            row.trailing = createTemporaryObject(trailingPill, stage)
            waitForRendering(row)
            verify(find(row, "trailingSlot").children.length === 1)
        }
        compare(find(row, "forwardGlyph").visible, data.forward)
        compare(row.Accessible.role === Accessible.Button, data.button)
        compare(row.enabled, data.enabled)
        mouseClick(row)
        compare(taps, data.taps)
        const glyphColor = data.enabled ? c.caution : c.textFaint
        sameColor(find(row, "rowGlyph").color, glyphColor)
        sameColor(find(row, "glyphTile").color, Design.light.withAlpha(glyphColor, 0.1))
        sameColor(find(row, "rowTitle").color, data.enabled ? c.textPrimary : c.textSubtle)
        compare(find(row, "glyphTile").width, 38)
    }

    function test_menuRowDetailColour() {
        const row = make(menuRow, { detailColor: c.critical })
        sameColor(find(row, "rowDetail").color, c.critical)
        const plain = make(menuRow, {})
        sameColor(find(plain, "rowDetail").color, Design.light.text.bodySmall.color)
    }

    function test_statusCardTones_data() {
        return [
            { tag: "neutral", tone: "neutral", fill: c.surfaceAlt, ink: c.textBody },
            { tag: "positive", tone: "positive", fill: c.positiveSoft, ink: c.positive },
            { tag: "caution", tone: "caution", fill: Design.light.withAlpha(c.caution, 0.14), ink: c.caution },
            { tag: "critical", tone: "critical", fill: c.criticalSoft, ink: c.critical },
            { tag: "brand", tone: "brand", fill: c.brandSoft, ink: c.onBrandSoft },
        ]
    }
    function test_statusCardTones(data) {
        const card = make(statusCard, { tone: data.tone })
        sameColor(find(card, "statusSurface").color, data.fill)
        sameColor(find(card, "statusSurface").border.color, c.border)
        sameColor(find(card, "statusIcon").color, data.ink)
    }

    Component { id: actionButton; PulseTextAction { theme: Design.light; label: "Retry"; width: implicitWidth } }

    function test_statusCardParts() {
        const bare = make(statusCard, { listTitle: "Check these", items: [] })
        verify(!find(bare, "statusList").visible, "a list title without items is not shown")
        verify(!find(bare, "statusBody").visible)
        verify(!find(bare, "statusFootnote").visible)
        compare(bare.height, Math.max(24, find(bare, "statusTitle").height) + 32)

        const full = make(statusCard, { tone: "critical", body: "The name is taken.", listTitle: "Check these",
                                        items: ["first", "second"], footnote: "Nothing was changed." })
        full.action = createTemporaryObject(actionButton, stage)
        waitForRendering(full)
        verify(find(full, "statusList").visible)
        verify(find(full, "statusListTitle").visible)
        verify(find(full, "statusItem0"))
        verify(find(full, "statusItem1"))
        verify(!findChild(full, "statusItem2"))
        verify(find(full, "statusFootnote").visible)
        compare(find(full, "statusActionSlot").children.length, 1)
        verify(full.height > bare.height + 60)
        const withoutTitle = make(statusCard, { items: ["only"] })
        verify(find(withoutTitle, "statusList").visible)
        verify(!find(withoutTitle, "statusListTitle").visible)
    }

    function test_chartBars() {
        const values = [0, 30, 60, 90]
        const bars = make(chart, { values: values, max: 60 })
        const expected = [0, 55, 110, 110]
        const width = (478 - 3 * 4) / 4
        for (let i = 0; i < values.length; i++) {
            const bar = find(bars, "usage-chart-bar-" + i)
            fuzzyCompare(bar.height, expected[i], 0.001)
            compare(bar.visible, expected[i] > 0)
            fuzzyCompare(bar.x, i * (width + 4), 0.001)
            fuzzyCompare(bar.y + bar.height, 110, 0.001)
        }
        compare(bars.height, 110)
        const image = grab(bars)
        // Vertical gradient: pulseStart at the top, pulseEnd at the bottom.
        const top = probe.pixel(image, Math.round(2 * (width + 4) + width / 2), 3)
        const bottom = probe.pixel(image, Math.round(2 * (width + 4) + width / 2), 107)
        fuzzyCompare(top.r, c.pulseStart.r, 0.05)
        fuzzyCompare(bottom.r, c.pulseEnd.r, 0.05)
        sameColor(probe.pixel(image, 2, 109), c.border)
        compare(find(bars, "usage-chart-baseline").width, 478)
        compare(find(bars, "usage-chart-max-label").text, "1 h")
        compare(bars.Accessible.role, Accessible.Chart)
        compare(bars.Accessible.name, "Screen time today")
        verify(find(bars, "usage-chart-bar-1").Accessible.ignored)
    }

    function test_chartGaps_data() {
        return [ { tag: "14", count: 14, gap: 4 }, { tag: "15", count: 15, gap: 2 }, { tag: "24", count: 24, gap: 2 } ]
    }
    function test_chartGaps(data) {
        const values = []
        for (let i = 0; i < data.count; i++) values.push(10)
        const bars = make(chart, { values: values, max: 10 })
        const first = find(bars, "usage-chart-bar-0")
        const second = find(bars, "usage-chart-bar-1")
        fuzzyCompare(second.x - first.x - first.width, data.gap, 0.001)
    }

    function test_chartWithoutMaxAndTicks() {
        const values = []
        for (let i = 0; i < 24; i++) values.push(i * 100)
        const bars = make(chart, { values: values, max: 0,
                                   ticks: [{ index: 0, label: "00h" }, { index: 12, label: "12h" },
                                           { index: 24, label: "24h" }, { index: -1, label: "x" }] })
        for (let i = 0; i < 24; i++) verify(!find(bars, "usage-chart-bar-" + i).visible)
        verify(find(bars, "usage-chart-baseline").visible)
        const row = find(bars, "usage-chart-ticks")
        verify(row.visible)
        compare(row.y, 116)
        compare(bars.height, 116 + row.height)
        compare(find(bars, "usage-chart-tick-0").text, "00h")
        compare(find(bars, "usage-chart-tick-1").text, "12h")
        verify(!findChild(bars, "usage-chart-tick-2"), "ticks outside the bars are skipped")
        fuzzyCompare(find(bars, "usage-chart-tick-1").x, 12 * ((478 - 46) / 24 + 2), 0.001)
        // A row of only skipped ticks still keeps its line.
        const skipped = make(chart, { values: [1], max: 1, ticks: [{ index: 3, label: "x" }] })
        compare(skipped.height, 116 + find(skipped, "usage-chart-ticks").height)
        verify(find(skipped, "usage-chart-ticks").height > 0)
        compare(make(chart, { values: [1], max: 1 }).height, 110)
    }

    function test_capabilityChecklist() {
        const list = make(checklist)
        list.rows.capabilities = { canBlockApps: false, canBlockDomains: false, canBlockCategories: false,
                                   resistsUninstall: false, survivesReboot: false }
        for (let i = 0; i < 5; i++) {
            const row = find(list, "capabilityRow" + i)
            compare(find(row, "capabilityIcon").glyph, Icons.circleMinus)
            compare(find(row, "capabilityStatus").text, "Unavailable")
            sameColor(find(row, "capabilityStatus").color, c.textBody)
            compare(row.Accessible.description, "Unavailable")
        }
        verify(!findChild(list, "capabilityRow5"))
        compare(find(list, "capabilityRow3").Accessible.name, "Makes uninstalling harder")
        L10n.setLocale("pt")
        compare(find(find(list, "capabilityRow0"), "capabilityStatus").text, "Indisponível")
        list.rows.capabilities = { canBlockApps: true }
        const apps = find(list, "capabilityRow0")
        compare(apps.Accessible.name, "Bloqueia aplicativos")
        compare(find(apps, "capabilityIcon").glyph, Icons.circleCheck)
        compare(find(apps, "capabilityStatus").text, "Disponível")
        sameColor(find(apps, "capabilityStatus").color, c.positive)
        sameColor(find(apps, "capabilityIcon").color, c.positive)
    }

    function test_limitationsList() {
        const none = make(limitations)
        compare(find(none, "limitationLine0").Accessible.name, "No known limitations on this device.")
        sameColor(find(find(none, "limitationLine0"), "limitationIcon").color, c.positive)
        compare(find(find(none, "limitationLine0"), "limitationIcon").glyph, Icons.check)
        verify(!findChild(none, "limitationLine1"))
        const two = make(limitations)
        two.lines.limitations = ["Sem <b>VPN</b>", "Segunda"]
        compare(find(find(two, "limitationLine0"), "limitationText").text, "Sem <b>VPN</b>")
        compare(find(find(two, "limitationLine0"), "limitationText").textFormat, Text.PlainText)
        compare(find(find(two, "limitationLine1"), "limitationText").text, "Segunda")
        sameColor(find(find(two, "limitationLine1"), "limitationIcon").color, c.caution)
        compare(find(find(two, "limitationLine1"), "limitationIcon").glyph, Icons.info)
    }

    function test_permissionTile_data() {
        return [
            { tag: "granted", state: "granted", button: "", color: c.positive, icon: Icons.circleCheck },
            { tag: "denied", state: "denied", button: "Grant", pt: "Conceder", color: c.textBody, icon: Icons.circle },
            { tag: "permanentlyDenied", state: "permanentlyDenied", button: "Open system settings",
              pt: "Abrir as configurações do sistema", color: c.caution, icon: Icons.settings },
            { tag: "notApplicable", state: "notApplicable", button: "", color: c.textBody, icon: Icons.circleMinus },
        ]
    }
    function test_permissionTile(data) {
        let grants = 0
        const tile = make(permissionTile, { permissionState: data.state, grantAction: function() { grants++ } })
        compare(find(tile, "permissionIcon").glyph, Icons.settings2)
        compare(find(tile, "permissionName").text, "Windows service")
        compare(tile.Accessible.name, "Windows service")
        compare(tile.Accessible.description, find(tile, "permissionStateLabel").text)
        sameColor(find(tile, "permissionStateLabel").color, data.color)
        sameColor(find(tile, "permissionStateIcon").color, data.color)
        compare(find(tile, "permissionStateIcon").glyph, data.icon)
        const action = find(tile, "permissionAction")
        compare(action.visible, data.button.length > 0)
        if (data.button.length > 0) {
            compare(action.label, data.button)
            mouseClick(action)
            compare(grants, 1)
            L10n.setLocale("pt")
            compare(action.label, data.pt)
            compare(tile.Accessible.name, "Serviço do Windows")
        }
    }

    function test_avatars() {
        const avatar = make(letterAvatar, { label: "  ", identifier: "cmd.exe" })
        compare(find(avatar, "avatarLetter").text, "C")
        sameColor(avatar.color, c.avatarPalette[5])
        sameColor(find(avatar, "avatarLetter").color, c.background)
        compare(avatar.width, 40)
        compare(avatar.radius, 10)
        verify(avatar.Accessible.ignored)
        const dark = make(letterAvatar, { theme: Design.darkTheme, label: "Explorer", identifier: "explorer.exe" })
        sameColor(dark.color, Design.darkTheme.colors.avatarPalette[4])
        sameColor(find(dark, "avatarLetter").color, Design.darkTheme.colors.background)

        const badge = make(initialBadge, { name: "visual studio code" })
        compare(find(badge, "badgeInitials").text, "Vs")
        compare(badge.width, 38)
        compare(badge.radius, 12)
        sameColor(badge.color, c.surfaceAlt)
        sameColor(badge.border.color, c.border)
        sameColor(find(badge, "badgeInitials").color, c.textPrimary)
        badge.muted = true
        sameColor(find(badge, "badgeInitials").color, c.textSubtle)
        badge.name = "   "
        compare(find(badge, "badgeInitials").text, "?")
        verify(badge.Accessible.ignored)
    }

    function test_deviceAndAvatarPiecesKeepAdultTextUnderKidThemes() {
        const tile = make(permissionTile, { theme: Design.kidLight, permissionState: "denied" })
        compare(find(tile, "permissionName").font.family, Design.light.text.titleSmall.font.family)
        verify(Design.kidLight.text.titleSmall.font.family !== Design.light.text.titleSmall.font.family)
        const list = make(checklist, { theme: Design.kidDark })
        list.rows.capabilities = { canBlockApps: true }
        sameColor(find(find(list, "capabilityRow0"), "capabilityStatus").color, Design.darkTheme.colors.positive)
        compare(find(find(list, "capabilityRow0"), "capabilityStatus").font.family, Design.darkTheme.text.labelSmall.font.family)
        const badge = make(initialBadge, { theme: Design.kidLight, name: "Ana" })
        compare(find(badge, "badgeInitials").font.family, Design.light.text.titleMedium.font.family)
        compare(find(badge, "badgeInitials").font.pixelSize, 16)
        compare(find(badge, "badgeInitials").font.weight, 700)
    }

    function test_inviteCodeBoxesAndCopy() {
        let copies = 0
        const card = make(inviteCard, { copyAction: function() { copies++ } })
        for (let i = 0; i < 6; i++) {
            const box = find(card, "codeBox" + i)
            compare(box.width, 44)
            compare(box.height, 56)
            compare(box.character, "K7Q2MX"[i])
            verify(box.Accessible.ignored)
        }
        verify(!findChild(card, "codeBox6"))
        compare(find(card, "codeRow").Accessible.name, "Invite code: K7Q2MX")
        // The code is a Tab stop, and said as it shows (and again when replaced).
        verify(find(card, "codeRow").activeFocusOnTab)
        const spoken = find(card, "codeSpoken")
        compare(spoken.Accessible.role, Accessible.Notification)
        verify(spoken.visible)
        compare(spoken.Accessible.name, "Invite code: K7Q2MX")
        card.code = "P3ZW8N"
        verify(spoken.visible)
        compare(spoken.Accessible.name, "Invite code: P3ZW8N")
        card.code = "K7Q2MX"
        mouseClick(find(card, "copyButton"))
        compare(copies, 1)
        compare(find(card, "copyButton").Accessible.name, "Copy")
        L10n.setLocale("pt")
        compare(find(card, "codeRow").Accessible.name, "Código do convite: K7Q2MX")
        compare(find(card, "copyButton").Accessible.name, "Copiar")
        compare(find(card, "validityText").text, "VÁLIDO POR 10 MINUTOS")
        // A long code shrinks as a whole instead of overflowing.
        const longCode = make(inviteCard, { code: "ABCDEFGHIJKL" })
        const row = find(longCode, "codeRow")
        verify(row.children[0].scale < 1)
        verify(row.children[0].width * row.children[0].scale <= row.width + 0.5)
    }

    function test_inviteWithoutExpiryRunsNoTimer() {
        const card = make(inviteCard, {})
        const footer = find(card, "inviteFooter")
        compare(find(card, "validityText").text, "VALID FOR 10 MINUTES")
        sameColor(find(card, "validityText").color, c.textSubtle)
        verify(!footer.ticking)
    }

    function test_inviteCountdownEndsExpiredAndRestarts() {
        const card = make(inviteCard, { expiresAt: new Date(Date.now() + 90 * 1000) })
        const footer = find(card, "inviteFooter")
        const text = find(card, "validityText")
        verify(/^valid for 01:(29|30)$/.test(text.text), text.text)
        verify(footer.ticking)
        sameColor(text.color, c.textSubtle)
        // The countdown moves on by itself.
        tryVerify(function() { return /^valid for 01:2[0-8]$/.test(text.text) }, 10000)

        card.expiresAt = new Date(Date.now() + 1200)
        tryCompare(text, "text", "expired", 10000)
        sameColor(text.color, c.cautionText)
        sameColor(find(card, "validityIcon").color, c.cautionText)
        verify(!footer.ticking, "the ticker stops at the expiry")

        // A new invite with a later expiry counts down again.
        card.expiresAt = new Date(Date.now() + 3 * 3600 * 1000)
        verify(footer.ticking)
        verify(/^valid for 2:59:(59|58)$|^valid for 3:00:00$/.test(text.text), text.text)
        sameColor(text.color, c.textSubtle)
        card.expiresAt = null
        verify(!footer.ticking)
        compare(text.text, "VALID FOR 10 MINUTES")
    }

    function test_inviteAlreadyExpired() {
        const card = make(inviteCard, { expiresAt: new Date(Date.now() - 5000) })
        compare(find(card, "validityText").text, "expired")
        verify(!find(card, "inviteFooter").ticking)
    }
}
}
