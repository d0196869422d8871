import QtQuick
import QtTest
import Murvello

TestCase {
    name: "KitSmoke"
    function test_singletons() {
        compare(Design.light.colors.brand, Qt.color("#3D7BFF"))
        verify(L10n.s.kitBack === "Back" || L10n.s.kitBack === "Voltar")
        compare(Icons.arrowLeft.charCodeAt(0), 0xE048)
    }
}
