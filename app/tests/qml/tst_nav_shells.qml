import QtQuick
import QtTest
import Murvello

// The router's view in a window: each role lands in its shell, the tab stacks
// survive tab switches and the switch between rail and bottom bar, a second
// tap on the current tab returns it to its root, routes above the shells cover
// them, and an unknown location shows the error page.
Item {
    id: stage
    width: 1300
    height: 800

    Component {
        id: inputsComponent
        FixedRedirectInputs {}
    }
    Component {
        id: routerComponent
        AppRouter {}
    }
    Component {
        id: viewComponent
        AppRouterView { anchors.fill: parent }
    }
    QtObject {
        id: railStatusStub
        property string title: "Protection on"
        property string detail: "System service running · 3 rules · offline-first"
        property string tone: "positive"
    }

    Component {
        id: scaffoldComponent
        AppScaffold { width: 600; height: 400; title: "Device" }
    }
    Component {
        id: routedComponent
        RoutedPage {}
    }
    Component {
        id: outsideButton
        KitFilledButton { label: "Outside"; pressAction: function() {} }
    }
    QtObject {
        id: routerStub
        property bool canPop: false
        property int pops: 0
        function pop() { ++pops }
    }

    TestCase {
        name: "NavShells"
        when: windowShown

        function init() { stage.width = 1300 }
        function cleanup() { L10n.setLocale("en") }

        function open(values) {
            const inputs = createTemporaryObject(inputsComponent, stage, values)
            const router = createTemporaryObject(routerComponent, stage, { railStatus: railStatusStub })
            router.inputs = inputs
            const view = createTemporaryObject(viewComponent, stage, { router: router })
            waitForRendering(view)
            return { inputs: inputs, router: router, view: view }
        }

        function personal() { return open({ onboardingCompleted: true, deviceRole: "own", signedIn: true }) }
        function kid() { return open({ onboardingCompleted: true, deviceRole: "kid", kidProfile: true, kidSetupDone: true }) }

        function tabStack(view, index) { return findChild(view, "tabStack_" + index) }
        function shown(view, name) {
            const item = findChild(view, name)
            return item !== null && item.visible && item.current
        }

        function test_role_lands_in_its_shell_data() {
            return [
                { tag: "personal", values: { onboardingCompleted: true, deviceRole: "own", signedIn: true },
                  shell: "shell_personal", location: "/", page: "page_home", tabs: 5, screen: "homeScreen" },
                { tag: "guardian", values: { onboardingCompleted: true, deviceRole: "resp", signedIn: true },
                  shell: "shell_guardian", location: "/resp", page: "page_guardian-home", tabs: 4,
                  screen: "guardianHomeScreen" },
                { tag: "kid", values: { onboardingCompleted: true, deviceRole: "kid", kidProfile: true, kidSetupDone: true },
                  shell: "shell_kid", location: "/crianca", page: "page_kid-home", tabs: 3,
                  screen: "kidHomeScreen" },
                { tag: "kid not set up", values: { onboardingCompleted: true, deviceRole: "kid", kidProfile: true },
                  shell: "", location: "/crianca/parear", page: "page_kid-pairing", tabs: 0,
                  screen: "kidPairingScreen" },
                { tag: "fresh", values: {}, shell: "", location: "/onboarding", page: "page_onboarding", tabs: 0,
                  screen: "onboardingScreen" },
            ]
        }

        function test_role_lands_in_its_shell(data) {
            const s = open(data.values)
            compare(s.router.location, data.location)
            if (data.shell) {
                const shell = findChild(s.view, data.shell)
                verify(shell && shell.visible, data.shell)
                compare(findChild(shell, "navRail").visible, true)
                compare(findChild(shell, "bottomNav").visible, false)
                let items = 0
                while (findChild(shell, "railItem_" + items)) ++items
                compare(items, data.tabs)
            }
            const page = findChild(s.view, data.page)
            verify(page && page.visible, data.page)
            // A built screen stands on its page; until its screen lands, the page is named after its route.
            if (data.screen)
                verify(findChild(page, data.screen), data.screen)
            else
                compare(findChild(page, "placeholderTitle").text, data.page.substring(5))
        }

        function test_rail_status_only_in_the_personal_shell() {
            const p = personal()
            const status = findChild(p.view, "railStatus")
            verify(status.visible)
            compare(findChild(status, "railStatusTitle").text, "Protection on")
            const k = kid()
            compare(findChild(findChild(k.view, "shell_kid"), "railStatus").visible, false)
        }

        function test_width_switch_keeps_tab_and_stack() {
            const s = kid()
            mouseClick(findChild(s.view, "railItem_1"))
            s.router.push("/crianca/licoes/abc")
            compare(tabStack(s.view, 1).depth, 2)
            verify(shown(s.view, "page_kid-lesson"))

            stage.width = 900
            waitForRendering(s.view)
            const shell = findChild(s.view, "shell_kid")
            compare(findChild(shell, "navRail").visible, false)
            compare(findChild(shell, "bottomNav").visible, true)
            compare(s.router.currentTab, 1)
            compare(tabStack(s.view, 1).depth, 2)
            verify(shown(s.view, "page_kid-lesson"))
            // The same stack item shows in both layouts: the lesson page was not rebuilt.
            compare(tabStack(s.view, 1).currentItem.page.params.id, "abc")

            stage.width = 1024  // exactly 1024 is wide
            waitForRendering(s.view)
            compare(findChild(shell, "navRail").visible, true)
            compare(tabStack(s.view, 1).depth, 2)
        }

        function test_tab_switch_keeps_stack_and_retap_pops_to_root() {
            const s = kid()
            stage.width = 900
            waitForRendering(s.view)
            mouseClick(findChild(s.view, "navItem_2"))
            s.router.push("/crianca/jogos/g1")
            compare(tabStack(s.view, 2).depth, 2)

            mouseClick(findChild(s.view, "navItem_0"))
            compare(s.router.location, "/crianca")
            verify(tabStack(s.view, 0).visible)
            verify(!tabStack(s.view, 2).visible)

            mouseClick(findChild(s.view, "navItem_2"))
            compare(tabStack(s.view, 2).depth, 2)
            compare(s.router.location, "/crianca/jogos/g1")

            mouseClick(findChild(s.view, "navItem_2"))
            compare(tabStack(s.view, 2).depth, 1)
            compare(s.router.location, "/crianca/jogos")
            verify(shown(s.view, "page_kid-games"))
        }

        // A page that comes on top takes the keyboard focus: its first control,
        // or the page (its title) when it has none; the rail answers arrows.
        function test_pages_take_the_focus_and_the_rail_answers_keys() {
            const fresh = open({})
            const first = findChild(fresh.view, "page_onboarding")
            tryVerify(() => {
                for (let it = stage.Window.activeFocusItem; it; it = it.parent) if (it === first) return true
                return false
            })
            fresh.view.destroy()

            const s = personal()
            const home = findChild(s.view, "page_home")
            // The home's first control is its balance pill.
            const homeFirst = findChild(home, "homeBalancePill")
            tryVerify(() => stage.Window.activeFocusItem === homeFirst)
            s.router.push("/family")
            const family = findChild(s.view, "page_family")
            tryVerify(() => stage.Window.activeFocusItem === findChild(family, "headerBack"))
            keyClick(Qt.Key_Space)
            tryVerify(() => stage.Window.activeFocusItem === homeFirst)

            const rail = findChild(s.view, "railItem_0")
            rail.forceActiveFocus()
            keyClick(Qt.Key_Down)
            verify(findChild(s.view, "railItem_1").activeFocus)
            keyClick(Qt.Key_Enter)
            compare(s.router.currentTab, 1)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            verify(rail.activeFocus, "no wrap past the first")
            compare(findChild(s.view, "railItem_1").Accessible.role, Accessible.PageTab)
            verify(findChild(s.view, "railItem_1").Accessible.selected)
        }

        // A page pushed over the tabs is met as a dialog named by its title;
        // Escape leaves it as Back does, and the control that opened it has
        // the focus again (not the tab's first control). A tab's own page is
        // not a dialog.
        function test_a_page_over_the_tabs_is_a_dialog_left_with_escape() {
            const s = personal()
            mouseClick(findChild(s.view, "railItem_4"))
            const profile = findChild(s.view, "page_profile")
            verify(profile.Accessible.ignored, "a tab's page adds no node")
            const opener = findChild(profile, "profileAccountRow")
            tryVerify(() => opener.visible)
            opener.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(s.router, "location", "/settings")
            const account = findChild(s.view, "page_settings")
            compare(account.Accessible.role, Accessible.Dialog)
            verify(!account.Accessible.ignored)
            tryCompare(account.Accessible, "name", "Account")
            tryVerify(() => {
                for (let it = stage.Window.activeFocusItem; it; it = it.parent) if (it === account) return true
                return false
            }, 5000, "the page takes the focus")
            keyClick(Qt.Key_Escape)
            tryCompare(s.router, "location", "/profile")
            tryVerify(() => stage.Window.activeFocusItem === opener, 5000, "the focus back on Account")
        }

        // A page that took the focus before its first control was there (a
        // tab read at start): Tab goes on to that control, not to the
        // window's first control outside the page (the title bar).
        function test_tab_from_a_page_without_a_control_yet_goes_into_it() {
            const outside = createTemporaryObject(outsideButton, stage)
            const routed = createTemporaryObject(routedComponent, stage, {
                y: 60, width: 400, height: 300,
                page: { kind: "page", route: "late", pageUrl: Qt.resolvedUrl("LateControlPage.qml") } })
            tryVerify(() => findChild(routed, "lateControl") !== null)
            const control = findChild(routed, "lateControl")
            routed.forceActiveFocus()
            control.parent.ready = true
            keyClick(Qt.Key_Tab)
            compare(stage.Window.activeFocusItem, control)
            control.focus = false
            routed.forceActiveFocus()
            keyClick(Qt.Key_Backtab)
            compare(stage.Window.activeFocusItem, control)
            verify(!outside.activeFocus)
        }

        function test_route_above_shell_covers_it_and_pops_back() {
            const s = personal()
            mouseClick(findChild(s.view, "railItem_4"))
            s.router.push("/family")
            const root = findChild(s.view, "rootStack")
            compare(root.depth, 2)
            verify(shown(s.view, "page_family"))
            compare(findChild(s.view, "shell_personal").visible, false)

            mouseClick(findChild(findChild(s.view, "page_family"), "headerBack"))
            compare(root.depth, 1)
            compare(s.router.location, "/profile")
            verify(findChild(s.view, "shell_personal").visible)
        }

        function test_unknown_location_shows_error_page_and_goes_home() {
            const s = personal()
            s.router.go("/nope?x=1")
            const page = findChild(s.view, "routeNotFound")
            verify(page && page.visible)
            compare(findChild(page, "routeNotFoundTitle").text, "Não encontramos esta tela")
            compare(findChild(page, "routeNotFoundBody").text,
                    "O endereço \"/nope?x=1\" não existe nesta versão do aplicativo. Talvez ele tenha vindo de uma versão mais nova.")
            L10n.setLocale("en")
            mouseClick(findChild(page, "routeNotFoundHome"))
            compare(s.router.location, "/")
            verify(findChild(s.view, "shell_personal").visible)
        }

        function test_state_change_moves_to_the_new_role() {
            const s = personal()
            s.inputs.signedIn = false
            compare(s.router.location, "/auth/sign-in")
            verify(shown(s.view, "page_sign-in"))
            s.inputs.signedIn = true
            s.inputs.appliedMode = "parental"
            s.inputs.kidProfile = true
            s.inputs.kidSetupDone = true
            s.router.go("/")
            verify(findChild(s.view, "shell_kid").visible)
        }

        function test_pushed_page_back_button_pops_only_when_it_can() {
            routerStub.pops = 0
            routerStub.canPop = false
            const page = createTemporaryObject(scaffoldComponent, stage, { router: routerStub })
            compare(findChild(page, "appScaffoldTitle").text, "Device")
            const back = findChild(page, "appScaffoldBack")
            compare(back.Accessible.name, "Back")
            mouseClick(back)
            compare(routerStub.pops, 0)  // a root page: nothing to pop
            routerStub.canPop = true
            mouseClick(back)
            compare(routerStub.pops, 1)
        }

        function test_labels_follow_the_language() {
            L10n.setLocale("pt")
            const s = personal()
            const labels = []
            for (let i = 0; i < 5; ++i) labels.push(findChild(s.view, "railItem_" + i).label)
            compare(labels, ["Início", "Bloqueio", "Estatísticas", "Tarefas", "Perfil"])
            const selected = findChild(s.view, "railItem_0")
            compare(selected.Accessible.selected, true)
            compare(findChild(s.view, "railItem_1").Accessible.selected, false)
        }
    }
}
