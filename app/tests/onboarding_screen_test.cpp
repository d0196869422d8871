// The onboarding and PIN screens offscreen over stand-ins: what a person sees
// and taps, and their pictures in both languages, wide and narrow.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include <functional>

#include "features/onboarding/onboarding_view_model.h"
#include "keyboard_test_support.h"
#include "onboarding_test_support.h"
#include "screen_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello {
namespace {

using testing::FakeOnboardingPort;
using murvello::testing::waitUntil;

class OnboardingScreenTest : public testing::ScreenHost {
protected:
    // The port is assigned before the screen is shown, and the view model is then looked up by
    // name in the hosted tree.
    void open(int width = 1280) {
        hostQml("OnboardingScreen {}", width, 800);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&port));
        showHosted();
        vm = view.rootObject()->findChild<OnboardingViewModel*>(QStringLiteral("onboardingViewModel"));
        ASSERT_NE(vm, nullptr);
    }
    FakeOnboardingPort port;
    OnboardingViewModel* vm = nullptr;
};

TEST_F(OnboardingScreenTest, TappingACardAndTheFooterOpensTheChosenRolesDeck) {
    open();
    // Personal is the role chosen at the start, and the button names the role, so the label shows
    // whether a tap on a card took effect.
    EXPECT_EQ(item(QStringLiteral("onboardingPrimary"))->property("label").toString(), QStringLiteral("Start as Personal"));
    tap(item(QStringLiteral("onboardingRole_resp")));
    settle();
    EXPECT_EQ(vm->roleName(), QStringLiteral("resp"));
    EXPECT_EQ(item(QStringLiteral("onboardingPrimary"))->property("label").toString(), QStringLiteral("Start as Guardian"));
    tap(item(QStringLiteral("onboardingPrimary")));
    settle();
    // No deck value is set on the port in this test, yet the deck still opens, with its notice
    // visible.
    EXPECT_TRUE(item(QStringLiteral("onboardingDeck"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("deckNotice"))->isVisible());
    // Back closes the deck, in contrast to Skip, which closes it and moves to the next step.
    tap(item(QStringLiteral("deckBack")));
    settle();
    EXPECT_FALSE(vm->deckOpen());
}

// A card chosen from the keyboard keeps the focus; Tab goes on to the next card.
TEST_F(OnboardingScreenTest, ACardChosenWithTheKeyboardKeepsTheFocus) {
    open();
    // Focus is given with the Tab reason, as if the user had reached the card by keyboard.
    item(QStringLiteral("onboardingRole_resp"))->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    settle();
    EXPECT_EQ(vm->roleName(), QStringLiteral("resp"));
    EXPECT_EQ(focused(), QStringLiteral("onboardingRole_resp"));
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("onboardingRole_kid"));
}

// A category ticked from the keyboard stays the same card and keeps the
// focus; Tab goes on to the next one.
TEST_F(OnboardingScreenTest, ACategoryTickedWithTheKeyboardKeepsTheFocus) {
    // Signed in and with the service granted, Personal has just mode, permissions and shield, and
    // nothing blocks the way to the shield.
    port.signedInNow = true;
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::granted}}};
    port.options = {{QStringLiteral("adult"), 3}, {QStringLiteral("social"), 1}};
    open();
    // The first primary() opens the deck, deckSkip() closes it onto the permissions step, and the
    // second primary() goes on to the shield.
    vm->primary();
    vm->deckSkip();
    settle();
    vm->primary();
    settle();
    ASSERT_EQ(vm->currentStep(), OnboardingStep::shield);
    QQuickItem* card = item(QStringLiteral("onboardingCategory_adult"));
    card->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    settle();
    EXPECT_EQ(vm->chosenCategories(), std::vector<QString>{QStringLiteral("adult")});
    // Compares pointers: the card must be the same item as before the tick. If the list rebuilt
    // its cards, the focused one would be destroyed and the focus lost with it.
    EXPECT_EQ(item(QStringLiteral("onboardingCategory_adult")), card);
    EXPECT_TRUE(card->property("selected").toBool());
    EXPECT_EQ(focused(), QStringLiteral("onboardingCategory_adult"));
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("onboardingCategory_social"));
}

TEST_F(OnboardingScreenTest, TheLimitationNoteOpensEveryLimitation) {
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::granted}}};
    port.limits = {QStringLiteral("Private windows use the DNS filter."),
                   QStringLiteral("Portable apps are blocked by file name only.")};
    open();
    vm->primary();
    vm->deckSkip();
    settle();
    ASSERT_EQ(vm->currentStep(), OnboardingStep::permissions);
    QQuickItem* note = item(QStringLiteral("permissionsLimitsNote"));
    // The note shows just the first limitation followed by the link text; the second is found only
    // in the sheet.
    EXPECT_EQ(note->property("text").toString(), QStringLiteral("Private windows use the DNS filter. see limits"));
    // Looked up as a plain QObject, and its lines are reached through popupItem() below rather
    // than item(), because the sheet is a popup.
    QObject* sheet = view.rootObject()->findChild<QObject*>(QStringLiteral("permissionsLimitsSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->property("opened").toBool());
    // A stop of the Tab key that Space opens.
    EXPECT_TRUE(note->activeFocusOnTab());
    note->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    QStringList shown;
    // Collects the lines by index, so the comparison checks both the texts and their order against
    // the port's list.
    for (const char* line : {"limitationLine0", "limitationLine1"})
        shown << text(findItem(popupItem(sheet, QString::fromLatin1(line)), QStringLiteral("limitationText")));
    EXPECT_EQ(shown, port.limits);
}

// A long fact wraps onto lines a full size apart, and the swap line keeps the
// deck's typeface in bold.
TEST_F(OnboardingScreenTest, DeckBodyLinesStandApartAndTheSwapKeepsTheTypeface) {
    // The body is long enough to wrap at the width of 800 used here, which the spacing check
    // depends on.
    CuriositySlide slide;
    slide.tag = QStringLiteral("Foco");
    slide.title = QStringLiteral("Blocos curtos rendem mais");
    slide.body = QStringLiteral("A técnica Pomodoro, criada por Francesco Cirillo no fim dos anos 1980, divide o trabalho "
                                "em blocos de 25 minutos separados por pausas curtas, e o que surge no meio fica para depois.");
    slide.swap = QStringLiteral("Trabalhe 25 minutos e faça uma pausa de 5 longe da tela.");
    CuriosityDeck deck;
    deck.slides = {slide};
    port.deckValue = deck;
    open(800);
    vm->primary();
    settle();
    QQuickItem* body = item(QStringLiteral("deckBody"));
    const QFont bodyFont = body->property("font").value<QFont>();
    const int lines = body->property("lineCount").toInt();
    // With a single line the height would say nothing about the distance between lines.
    ASSERT_GT(lines, 1);
    // pixelSize() is -1 when a font was sized in points, so the point size is used in that case.
    const qreal size = bodyFont.pixelSize() > 0 ? bodyFont.pixelSize() : bodyFont.pointSizeF();
    // Average height per line, at least one and a half times the font size: three lines at 16
    // pixels need 72 or more.
    EXPECT_GE(body->height() / lines, size * 1.5);
    const QFont swapFont = item(QStringLiteral("deckSwap"))->property("font").value<QFont>();
    EXPECT_EQ(swapFont.family(), bodyFont.family());
    EXPECT_GE(swapFont.weight(), QFont::Bold);
}

// A screen reader is told where the user now is: the deck and each step
// give the focus to their first meaningful control, inside a pane named by
// their title (so the first Tab goes on from there, not from the window's
// title bar), each next fact is spoken with the focus left on Next, and the
// header reads the step's number and name, never a percentage.
TEST_F(OnboardingScreenTest, TheDeckAndEachStepAreNamedAndGiveTheFocusToTheirFirstControl) {
    // Turns accessibility on for the process, since no screen reader is attached to do it in an
    // offscreen run.
    QAccessible::setActive(true);
    CuriositySlide first;
    first.title = QStringLiteral("Telas roubam o sono");
    CuriositySlide second;
    second.title = QStringLiteral("Pausas curtas rendem mais");
    CuriosityDeck deck;
    deck.slides = {first, second};
    port.deckValue = deck;
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::granted}}};
    port.limits = {QStringLiteral("Private windows use the DNS filter.")};
    open();
    // A missing item or interface gives a visible placeholder, so a failed comparison shows what
    // was absent instead of crashing.
    const auto nameOf = [](QQuickItem* it) {
        QAccessibleInterface* face = it ? QAccessible::queryAccessibleInterface(it) : nullptr;
        return face ? face->text(QAccessible::Name) : QStringLiteral("<none>");
    };
    // The first screen: the chosen role's card.
    ASSERT_TRUE(waitUntil([&] { return focused() == QStringLiteral("onboardingRole_own"); }))
        << focused().toStdString();
    // Changes the role and returns to Personal, whose four steps the header text below is checked
    // against.
    vm->selectRole(QStringLiteral("resp"));
    vm->selectRole(QStringLiteral("own"));
    item(QStringLiteral("onboardingPrimary"))->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(vm->deckOpen());
    ASSERT_TRUE(waitUntil([&] { return focused() == QStringLiteral("deckNext"); }))
        << focused().toStdString();
    EXPECT_EQ(nameOf(item(QStringLiteral("onboardingDeck"))), QStringLiteral("Telas roubam o sono"));
    EXPECT_EQ(nameOf(view.activeFocusItem()), QStringLiteral("Continue"));

    // Created after the deck has opened, so it collects only what is announced from the second
    // fact on.
    testing::keyboard::Announcements spoken(&view);
    press(Qt::Key_Return);
    settle();
    // Exactly one announcement is expected. The focus stays on Next, so a change of focus cannot
    // tell the user about the new fact; the spoken title has to.
    EXPECT_EQ(spoken.take(), QStringList{QStringLiteral("Pausas curtas rendem mais")});
    EXPECT_EQ(focused(), QStringLiteral("deckNext"));

    item(QStringLiteral("deckSkip"))->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_EQ(vm->currentStep(), OnboardingStep::permissions);
    // Nothing is left to grant, and the focus is expected on the limitations note. It is polled
    // because focus may move after the step has changed.
    ASSERT_TRUE(waitUntil([&] { return focused() == QStringLiteral("permissionsLimitsNote"); }))
        << focused().toStdString();
    EXPECT_EQ(nameOf(item(QStringLiteral("onboardingStepContent"))), QStringLiteral("What the blocking needs"));

    // The header: one node with the step's number, described by its name;
    // nothing in it reads as a progress bar (a percentage).
    QQuickItem* progress = item(QStringLiteral("onboardingProgressNode"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(progress);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::StaticText);
    // Permissions is the second of Personal's four signed-out steps. The name carries the numbers
    // and the description carries the step's title.
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Personal. Setup progress: step 2 of 4"));
    EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("What the blocking needs"));
    // A std::function because the lambda calls itself and needs a name of a known type to capture.
    // A null starting interface ends the loop at once.
    std::function<void(QAccessibleInterface*)> noBar = [&](QAccessibleInterface* from) {
        for (int i = 0; from && i < from->childCount(); ++i) {
            QAccessibleInterface* child = from->child(i);
            // child() may return null for an index, and such children are skipped.
            if (!child) continue;
            EXPECT_NE(child->role(), QAccessible::ProgressBar) << child->text(QAccessible::Name).toStdString();
            noBar(child);
        }
    };
    noBar(QAccessible::queryAccessibleInterface(item(QStringLiteral("onboardingHeader"))));

    // The next step, its name field first once the guardian's Connect step opens.
    port.role = DeviceRole::resp;
    port.signedInNow = true;
    // The view model already holds this port, so passing through null makes the second call a real
    // change and the new role and sign-in state are read afresh.
    vm->setPort(nullptr);
    vm->setPort(&port);
    // Signed in and with the service granted, the way is primary, deckSkip, primary: three passes.
    // The limit of 8 keeps a stuck flow from looping forever, and the assertion after it reports
    // where it stopped.
    for (int i = 0; i < 8 && vm->currentStep() != OnboardingStep::pin; ++i) {
        if (vm->deckOpen()) vm->deckSkip();
        else vm->primary();
        settle();
    }
    ASSERT_EQ(vm->currentStep(), OnboardingStep::pin);
    testing::await(vm->submitPinAsync(QStringLiteral("123456")));
    ASSERT_EQ(vm->currentStep(), OnboardingStep::connect);
    ASSERT_TRUE(waitUntil([&] {
        // The focus may sit on an inner text control, so the search climbs through the parents
        // until it meets the named field.
        QQuickItem* at = view.activeFocusItem();
        for (; at; at = at->parentItem()) {
            if (at->objectName() == QStringLiteral("onboardingName")) return true;
        }
        return false;
    })) << focused().toStdString();
}

// Each step fades in over the one before.
TEST_F(OnboardingScreenTest, StepsFadeInAsTheyReplaceEachOther) {
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::granted}}};
    open();
    // Fetched before the step changes: the same container stays in place, and its opacity is what
    // fades.
    QQuickItem* content = item(QStringLiteral("onboardingStepContent"));
    vm->primary();
    vm->deckSkip();
    // One pass of the event loop instead of settle(), so that the opacity is read while the fade
    // is still under way.
    QCoreApplication::processEvents();
    ASSERT_EQ(vm->currentStep(), OnboardingStep::permissions);
    EXPECT_LT(content->opacity(), 1.0);
    ASSERT_TRUE(waitUntil([&] { return content->opacity() == 1.0; })) << content->opacity();
}

// The deck's button is the light one: white, its label in the deck's colour.
TEST_F(OnboardingScreenTest, TheDecksButtonIsLightWithTheLabelInTheDecksColour) {
    open();
    vm->primary();
    settle();
    QQuickItem* next = item(QStringLiteral("deckNext"));
    // The colour is read from the deck itself and not fixed here, so the label is compared with
    // whatever the deck currently shows.
    const QColor deckColour = item(QStringLiteral("onboardingDeck"))->property("color").value<QColor>();
    EXPECT_EQ(findItem(next, QStringLiteral("buttonBackground"))->property("color").value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(findItem(next, QStringLiteral("buttonLabel"))->property("color").value<QColor>(), deckColour);
}

// The parameters are the language and the window width, on top of the usual screen fixture.
class OnboardingPictures : public OnboardingScreenTest, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

// Walks one screen through both roles and takes a picture at each stop. The order matters: every
// picture depends on the step and the port state left by the one before.
TEST_P(OnboardingPictures, Render) {
    const QString language = QString::fromLatin1(std::get<0>(GetParam()));
    const int width = std::get<1>(GetParam());
    // Widths below 1024 get a prefix: 800 with "en" gives "narrow-en", 1280 gives "en".
    const QString suffix = (width < 1024 ? QStringLiteral("narrow-") : QString()) + language;
    // Denied at first, so the permissions picture shows the service missing. It is granted later,
    // when the flow has to go on.
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::denied}}};
    // These texts come from the port and do not pass through the translations, so they stay
    // Portuguese in the English pictures too.
    port.limits = {QStringLiteral("O limite diário de tempo por aplicativo não vale no computador: ele é medido apenas no celular."),
                   QStringLiteral("Sites acessados por DNS-over-HTTPS embutido no navegador podem escapar do filtro "
                                  "de DNS; o bloqueio por aplicativo continua valendo.")};
    port.options = {{QStringLiteral("adult"), 182340}, {QStringLiteral("social"), 5120}};
    CuriosityDeck deck;
    CuriositySlide slide;
    slide.tag = QStringLiteral("Sono");
    slide.icon = QStringLiteral("moon");
    slide.stat = QStringLiteral("1 h");
    slide.statLabel = QStringLiteral("de sono a menos por noite");
    slide.title = QStringLiteral("A tela antes de dormir atrasa o sono");
    slide.body = QStringLiteral("A luz e o conteúdo mantêm o cérebro alerta por mais tempo.");
    slide.swap = QStringLiteral("Um livro de papel por 20 minutos");
    slide.sources = {SourceRef{QStringLiteral("Sleep Foundation")}};
    deck.slides = {slide, slide, slide};
    port.deckValue = deck;
    open(width);
    // The language is set after the screen is open, so the texts already on it have to change.
    setLocale(language);
    settle();
    render(QStringLiteral("onboarding-mode-") + suffix);
    vm->primary();
    render(QStringLiteral("onboarding-deck-") + suffix);
    vm->deckSkip();
    settle();
    render(QStringLiteral("onboarding-permissions-") + suffix);
    QObject* limits = view.rootObject()->findChild<QObject*>(QStringLiteral("permissionsLimitsSheet"));
    ASSERT_NE(limits, nullptr);
    // open and close are called by name through the meta-object, as the sheet is known here only
    // as a QObject. It is closed again so that it does not cover the next picture.
    QMetaObject::invokeMethod(limits, "open");
    render(QStringLiteral("onboarding-limits-") + suffix);
    QMetaObject::invokeMethod(limits, "close");
    settle();
    port.status = PermissionStatus{{{EnforcementPermission::windowsService, PermissionState::granted}}};
    // Assigning the field alone notifies nobody; the signal makes the view model read the granted
    // status before primary() is called.
    emit port.changed();
    vm->primary();
    settle();
    // One of the two cards is ticked, so the picture shows both states.
    vm->toggleCategory(QStringLiteral("social"));
    render(QStringLiteral("onboarding-shield-") + suffix);

    // Guardian: PIN step with a failure, then the code.
    port.role = DeviceRole::resp;
    port.signedInNow = true;
    // As in the focus test, the port is taken away and given back so that the new role and sign-in
    // state are read from the start.
    vm->setPort(nullptr);
    vm->setPort(&port);
    for (int i = 0; i < 8 && vm->currentStep() != OnboardingStep::pin; ++i) {
        if (vm->deckOpen()) vm->deckSkip();
        else vm->primary();
        settle();
    }
    ASSERT_EQ(vm->currentStep(), OnboardingStep::pin);
    // With a failure set, submitting leaves the flow on the PIN step with the error, which is what
    // the next picture shows.
    port.pinFailure = EnforcementException(QStringLiteral("service_unavailable"),
                                           QStringLiteral("O serviço do Murvello não está rodando."));
    testing::await(vm->submitPinAsync(QStringLiteral("123456")));
    settle();
    render(QStringLiteral("onboarding-pin-") + suffix);
    // A PIN kept from an earlier pass: the form asks for the current one.
    port.pinFailure.reset();
    // A PIN in the own set changes what the form asks for, once the signal makes the view model
    // read it.
    port.ownSetHasPin = true;
    emit port.changed();
    settle();
    render(QStringLiteral("onboarding-pin-current-") + suffix);
    // Back to no stored PIN, so the form again takes just a new one and the submit below can reach
    // Connect.
    port.ownSetHasPin = false;
    emit port.changed();
    port.pinFailure.reset();
    testing::await(vm->submitPinAsync(QStringLiteral("123456")));
    // Awaited so that the code has been generated for the given name before the last picture is
    // taken.
    testing::await(vm->generateAsync(QStringLiteral("Ana")));
    settle();
    render(QStringLiteral("onboarding-connect-") + suffix, 1000);
}

// Two languages by two widths make four runs, and the suffix gives each its own file names, so no
// run overwrites another's pictures.
INSTANTIATE_TEST_SUITE_P(LanguagesAndWidths, OnboardingPictures,
                         ::testing::Combine(::testing::Values("en", "pt"), ::testing::Values(1280, 800)));

}  // namespace
}  // namespace murvello
