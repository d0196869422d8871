// The PIN screen offscreen over a stand-in: the lock card with its countdown
// and a disabled button, a failed first save in its note, and pictures.
#include <gtest/gtest.h>

#include "features/pin/pin_screen_view_model.h"
#include "pin_test_support.h"
#include "screen_test_support.h"
#include "task_wait.h"

namespace murvello {
namespace {

using testing::FakePinPort;

class PinScreenUiTest : public testing::ScreenHost {
protected:
    void open(bool requireCurrent, int width = 1280) {
        hostQml(requireCurrent ? "PinScreen { requireCurrent: true }" : "PinScreen {}", width, 800);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&port));
        showHosted();
        vm = view.rootObject()->findChild<PinScreenViewModel*>(QStringLiteral("pinViewModel"));
        ASSERT_NE(vm, nullptr);
        QTest::qWait(20);
    }
    FakePinPort port;
    PinScreenViewModel* vm = nullptr;
};

TEST_F(PinScreenUiTest, AStoredLockShowsItsCardAndDisablesSave) {
    port.lock = QStringLiteral("2026-12-15T12:03:00.000Z");
    open(true);
    EXPECT_TRUE(item(QStringLiteral("pinLockCard"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("pinLockCard"))->property("footnote").toString(), QStringLiteral("03:00"));
    EXPECT_FALSE(item(QStringLiteral("pinSave"))->isEnabled());
}

TEST_F(PinScreenUiTest, AFailedFirstSaveIsShownInItsNote) {
    port.setFailure = EnforcementException(QStringLiteral("proof_required"), QStringLiteral("Informe o PIN atual."));
    open(false);
    testing::await(vm->saveAsync(QStringLiteral("123456"), QString()));
    settle();
    EXPECT_TRUE(item(QStringLiteral("pinSaveNote"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("pinSaveNote"))->property("text").toString(),
              QStringLiteral("Couldn't save the PIN: Informe o PIN atual."));
}

class PinPictures : public PinScreenUiTest, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(PinPictures, Render) {
    const QString language = QString::fromLatin1(std::get<0>(GetParam()));
    const int width = std::get<1>(GetParam());
    const QString suffix = (width < 1024 ? QStringLiteral("narrow-") : QString()) + language;
    port.lock = QStringLiteral("2026-12-15T12:04:10.000Z");
    open(true, width);
    setLocale(language);
    settle();
    render(QStringLiteral("pin-locked-") + suffix);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndWidths, PinPictures,
                         ::testing::Combine(::testing::Values("en", "pt"), ::testing::Values(1280, 800)));

}  // namespace
}  // namespace murvello
