import QtQuick
import QtTest
import Murvello

// Renders the kit gallery in every theme and both languages; with KIT_RENDER_DIR
// set (scripts/render-kit) the pictures are saved there.
Item {
    id: stage
    width: 1280
    height: 2600

TestCase {
    id: testCase
    name: "KitGallery"
    when: windowShown

    Component {
        id: galleryComponent
        KitGallery {}
    }
    // The time picker over a page, in the middle of the window.
    Component {
        id: pickerComponent
        Rectangle {
            property alias picker: timePicker
            width: 480
            height: 440
            x: (stage.width - width) / 2
            y: (stage.height - height) / 2
            color: Design.theme.pageBackground
            KitTimePicker { id: timePicker; title: L10n.t("blockingStartTip") }
        }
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

    function test_render_time_picker_data() {
        return [{ tag: "en", locale: "en" }, { tag: "pt", locale: "pt" }]
    }

    function test_render_time_picker(data) {
        L10n.setLocale(data.locale)
        const page = createTemporaryObject(pickerComponent, stage)
        page.picker.ask(22, 0)
        tryVerify(function() { return page.picker.opened })
        waitForRendering(page.picker.contentItem)
        // The window's picture where the page is, with the picker over it.
        const image = grabImage(page)
        if (kitRenderDir.length > 0) {
            const file = kitRenderDir + "/time-picker-" + data.locale + ".png"
            image.save(file)
        }
        page.picker.close()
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
