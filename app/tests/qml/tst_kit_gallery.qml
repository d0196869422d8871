import QtQuick
import QtTest
import Murvello

// Renders the kit gallery in every theme and both languages; with KIT_RENDER_DIR
// set (scripts/render-kit) the pictures are saved there.
Item {
    id: stage
    width: 1280
    height: 2400

TestCase {
    id: testCase
    name: "KitGallery"
    when: windowShown

    Component {
        id: galleryComponent
        KitGallery {}
    }

    function cleanup() { L10n.setLocale("en") }

    function grab(item) {
        let image = null
        item.grabToImage(function(result) { image = result.image })
        tryVerify(function() { return image !== null }, 10000)
        return image
    }

    // Every kit text in the gallery draws in its own style's family, size and
    // weight, whatever its caller added to it.
    function checkTextStyles(item, path) {
        if (item.textStyle !== undefined && item.font !== undefined && item.textStyle.isSet) {
            const where = path + " \"" + item.text + "\""
            compare(item.font.family, item.textStyle.family, where)
            compare(item.font.weight, item.textStyle.weight, where)
            compare(item.font.pixelSize, Math.round(item.textStyle.size), where)
        }
        for (let i = 0; i < item.children.length; ++i) checkTextStyles(item.children[i], path + "/" + i)
    }

    function test_render_data() {
        const rows = []
        for (const themeName of ["light", "darkTheme", "kidLight", "kidDark"]) {
            for (const locale of ["en", "pt"]) rows.push({ tag: themeName + "-" + locale, themeName: themeName, locale: locale })
        }
        return rows
    }

    function test_render(data) {
        L10n.setLocale(data.locale)
        const gallery = createTemporaryObject(galleryComponent, stage, { theme: Design[data.themeName] })
        verify(gallery)
        verify(gallery.height <= stage.height, "gallery taller than the window: " + gallery.height)
        waitForRendering(gallery)
        checkTextStyles(gallery, "gallery")
        const image = grab(gallery)
        // The page is painted in the theme's page colour.
        compare(probe.pixel(image, 2, 2), gallery.theme.pageBackground)
        if (kitRenderDir.length > 0) {
            const file = kitRenderDir + "/gallery-" + data.themeName.replace("darkTheme", "dark") + "-" + data.locale + ".png"
            verify(probe.save(image, file), file)
        }
    }
}
}
