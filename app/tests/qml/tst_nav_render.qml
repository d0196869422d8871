import QtQuick
import QtTest
import Murvello

// Renders each role's shell in the window frame (title bar above), wide and
// narrow, in both languages; with KIT_RENDER_DIR set (scripts/render-kit) the
// pictures are saved there.
Item {
    id: stage
    width: 1280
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
        id: windowComponent
        Rectangle {
            property alias router: view.router
            width: stage.width
            height: stage.height
            color: Design.theme.colors.background
            PulseTitleBar { id: bar; width: parent.width; controls: null }
            AppRouterView {
                id: view
                anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
            }
        }
    }
    QtObject {
        id: railStatusStub
        property string title: L10n.s.navProtectionOnTitle
        property string detail: { L10n.localeName; return L10n.plural("navProtectionOnDetail", 3) }
        property string tone: "positive"
    }

    TestCase {
        name: "NavShellRender"
        when: windowShown

        // Pictures show settled states: no colour animations under way.
        function init() { Design.reduceMotion = true }
        function cleanup() {
            Design.reduceMotion = false
            L10n.setLocale("en")
            stage.width = 1280
        }

        function grab(item) {
            let image = null
            item.grabToImage(function(result) { image = result.image })
            tryVerify(function() { return image !== null }, 10000)
            return image
        }

        function test_render_data() {
            const roles = {
                personal: { onboardingCompleted: true, deviceRole: "own", signedIn: true },
                guardian: { onboardingCompleted: true, deviceRole: "resp", signedIn: true },
                kid: { onboardingCompleted: true, deviceRole: "kid", kidProfile: true, kidSetupDone: true },
            }
            const rows = []
            for (const role in roles) {
                for (const width of [1280, 900]) {
                    for (const locale of ["en", "pt"]) {
                        rows.push({ tag: role + "-" + width + "-" + locale, role: role, values: roles[role],
                                    width: width, locale: locale })
                    }
                }
            }
            return rows
        }

        function test_render(data) {
            L10n.setLocale(data.locale)
            stage.width = data.width
            const inputs = createTemporaryObject(inputsComponent, stage, data.values)
            const router = createTemporaryObject(routerComponent, stage, { railStatus: railStatusStub })
            router.inputs = inputs
            const frame = createTemporaryObject(windowComponent, stage, { router: router })
            // A tab other than the first, to show the selected state.
            router.selectTab(1)
            waitForRendering(frame)
            const image = grab(frame)
            compare(probe.size(image).width, data.width)
            if (kitRenderDir.length > 0) {
                const file = kitRenderDir + "/shell-" + data.role + "-" + (data.width >= 1024 ? "wide" : "narrow")
                             + "-" + data.locale + ".png"
                verify(probe.save(image, file), file)
            }
        }
    }
}
