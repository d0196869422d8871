// What assistive technology reads of the items declared in QML.
//
// Qt Quick 6.4 reads an item's role, name and states from its `Accessible`
// properties, but its interface never reports a disabled item disabled, gives
// a progress bar no value, and offers no action beyond press, toggle and
// focus. The app's QML items therefore get this interface instead (Qt asks for
// it while an item is being created, before its role is set, so it cannot be
// chosen by role): the same role, name, description, states and tree, plus
// the disabled state of the item (or of a control with no action for now,
// its `accessibleEnabled`), the bar's whole percentage as its value (a
// spin box's or slider's `value` between its `from` and `to`),
// and a "ShowMenu" action on a control that has a long press (its
// `longPressEnabled` property and `longPressed` signal), and the busy state
// of a control at work on a press (its `accessibleBusy`).
//
// A text field declared in QML takes it too, for its hidden text: Qt Quick's
// own interface reads a field's value from its `text` property whatever the
// echo mode (a PIN typed behind bullets is read out in the clear), and
// QQuickAccessibleAttached::name() answers nothing while the passwordEdit
// state is on (QQuickTextField sets that state from its echo mode), so a
// hidden field is announced without its label. Here a field's text is read
// only as the screen shows it (a mask while hidden), and a hidden field is
// named by its `accessibleLabel` property.

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

namespace murvello::ui {
namespace {

// The item's `Accessible` attached object, if it has one.
QObject* attachedOf(const QObject* item) {
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) return child;
    }
    return nullptr;
}

// Shown to assistive technology: it has `Accessible` properties and is not ignored.
bool isExposed(const QQuickItem* item) {
    const QObject* a = attachedOf(item);
    return a && !a->property("ignored").toBool();
}

// The exposed items under an item, the nearest ones on each branch.
void exposedChildren(const QQuickItem* item, QList<QQuickItem*>* out) {
    for (QQuickItem* child : item->childItems()) {
        if (isExposed(child)) out->append(child);
        else exposedChildren(child, out);
    }
}

// Roles whose content is read as the element itself (as Qt Quick does).
bool isLeafRole(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::ProgressBar:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

bool declaredInQml(const char* className) {
    return std::strstr(className, "_QMLTYPE_") || std::strstr(className, "_QML_");
}

// The dialog declared in QML whose window (the popup's item) this is, if it is one.
const QObject* dialogOf(const QQuickItem* item) {
    if (!item->inherits("QQuickPopupItem")) return nullptr;
    const QObject* popup = item->parent();
    return popup && popup->inherits("QQuickDialog") && declaredInQml(popup->metaObject()->className()) ? popup
                                                                                                        : nullptr;
}

class KitItemAccessible : public QAccessibleObject,
                             public QAccessibleActionInterface,
                             public QAccessibleValueInterface,
                             public QAccessibleTextInterface {
public:
    explicit KitItemAccessible(QQuickItem* item) : QAccessibleObject(item) {}

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
    QObject* attached() const { return attachedOf(item()); }
    QVariant attachedProperty(const char* name) const {
        QObject* a = attached();
        return a ? a->property(name) : QVariant();
    }

    bool isValid() const override {
        return QAccessibleObject::isValid() && (attached() != nullptr || dialogOf(item()));
    }
    QWindow* window() const override { return item()->window(); }

    // The nearest accessible ancestor, as Qt Quick's own interface finds it.
    QAccessibleInterface* parent() const override {
        QQuickWindow* window = item()->window();
        QQuickItem* content = window ? window->contentItem() : nullptr;
        for (QQuickItem* p = item()->parentItem(); p; p = p->parentItem()) {
            if (p == content) return QAccessible::queryAccessibleInterface(window);
            if (isExposed(p)) return QAccessible::queryAccessibleInterface(p);
        }
        return nullptr;
    }
    // A control's content is read as the control; a container shows its
    // exposed items.
    QList<QQuickItem*> childItems() const {
        QList<QQuickItem*> items;
        if (!isLeafRole(role())) exposedChildren(item(), &items);
        return items;
    }
    QAccessibleInterface* child(int index) const override {
        const QList<QQuickItem*> items = childItems();
        return index >= 0 && index < items.size() ? QAccessible::queryAccessibleInterface(items.at(index)) : nullptr;
    }
    int childCount() const override { return static_cast<int>(childItems().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(childItems().indexOf(qobject_cast<QQuickItem*>(child->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QList<QQuickItem*> items = childItems();
        for (auto it = items.crbegin(); it != items.crend(); ++it) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(*it);
            if (iface && iface->rect().contains(x, y)) return iface;
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: {
            const QString name = attachedProperty("name").toString();
            if (!name.isEmpty()) return name;
            if (const QObject* dialog = dialogOf(item())) return dialog->property("title").toString();
            const QString hidden = item()->property("accessibleLabel").toString();
            if (!hidden.isEmpty()) return hidden;
            // A kit control names itself by its `label` (an icon button by
            // its `tooltip`); Qt Quick Controls may still leave the name
            // empty for a moment or for good (it names a button by its
            // `text`, which kit buttons leave empty), and an unnamed button
            // is read "button".
            if (!isLeafRole(role())) return QString();
            const QString label = item()->property("label").toString();
            return label.isEmpty() ? item()->property("tooltip").toString() : label;
        }
        case QAccessible::Description:
            return attachedProperty("description").toString();
        case QAccessible::Value:
            if (role() == QAccessible::EditableText) return readableText();
            if (role() == QAccessible::ProgressBar) return QString::number(percent()) + u'%';
            return isRange() ? item()->property("value").toString() : QString();
        default:
            return QString();
        }
    }
    QAccessible::Role role() const override {
        const auto role = static_cast<QAccessible::Role>(attachedProperty("role").toInt());
        return role == QAccessible::NoRole && dialogOf(item()) ? QAccessible::Dialog : role;
    }
    QAccessible::State state() const override {
        QAccessible::State st;
        QObject* a = attached();
        if (a) {
            st.checkable = a->property("checkable").toBool();
            st.checked = a->property("checked").toBool();
            st.selectable = a->property("selectable").toBool();
            st.selected = a->property("selected").toBool();
            st.pressed = a->property("pressed").toBool();
            st.defaultButton = a->property("defaultButton").toBool();
            st.readOnly = a->property("readOnly").toBool();
            st.editable = a->property("editable").toBool();
            st.multiLine = a->property("multiLine").toBool();
            st.passwordEdit = a->property("passwordEdit").toBool();
        }
        if (hidesText()) st.passwordEdit = true;
        QQuickItem* it = item();
        QQuickWindow* window = it->window();
        if (!window || !window->isVisible() || !it->isVisible() || qFuzzyIsNull(it->opacity())) st.invisible = true;
        if (window && !rect().intersects(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())))
            st.offscreen = true;
        if (it->activeFocusOnTab()) st.focusable = true;
        if (it->hasActiveFocus()) st.focused = true;
        // A control at work on a press (it keeps its focus meanwhile).
        if (it->property("accessibleBusy").toBool()) st.busy = true;
        if (!it->isEnabled() || !offersAction()) st.disabled = true;
        return st;
    }
    QRect rect() const override {
        QQuickItem* it = item();
        QQuickWindow* window = it->window();
        if (!window) return QRect();
        const QRectF scene = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
        return scene.toAlignedRect().translated(window->mapToGlobal(QPoint(0, 0)));
    }
    void setText(QAccessible::Text, const QString&) override {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::ValueInterface && (role() == QAccessible::ProgressBar || isRange()))
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface && role() == QAccessible::EditableText)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    // Actions.
    bool hasLongPress() const { return item()->property("longPressEnabled").toBool(); }
    QStringList actionNames() const override {
        QStringList names;
        const QAccessible::Role r = role();
        // A list row is pressed only where it is a stop of its own (it opens something).
        if (r == QAccessible::Button || r == QAccessible::CheckBox || r == QAccessible::RadioButton ||
            r == QAccessible::PageTab || r == QAccessible::Link || r == QAccessible::MenuItem ||
            (r == QAccessible::ListItem && item()->activeFocusOnTab()))
            names << pressAction();
        if (r == QAccessible::CheckBox || r == QAccessible::RadioButton) names << toggleAction();
        if (isRange()) names << increaseAction() << decreaseAction();
        if (hasLongPress()) names << showMenuAction();
        if (item()->activeFocusOnTab()) names << setFocusAction();
        return names;
    }
    QString localizedActionDescription(const QString& name) const override {
        // The long press says what it does (for a task row, "edit the task").
        if (name == showMenuAction()) return attachedProperty("description").toString();
        return QAccessibleActionInterface::localizedActionDescription(name);
    }
    // A control that stays enabled while it has no action for now (so that
    // it keeps the focus it has, which Qt Quick takes from a disabled item)
    // says so by its `accessibleEnabled` property: it reads disabled.
    bool offersAction() const {
        const QVariant offered = item()->property("accessibleEnabled");
        return !offered.isValid() || offered.toBool();
    }
    void doAction(const QString& name) override {
        QQuickItem* it = item();
        if (!it->isEnabled() || (name != setFocusAction() && !offersAction())) return;
        if (name == setFocusAction()) {
            it->forceActiveFocus(Qt::OtherFocusReason);
        } else if (name == showMenuAction()) {
            if (hasLongPress()) QMetaObject::invokeMethod(it, "longPressed");
        } else if (name == increaseAction() || name == decreaseAction()) {
            if (QObject* a = attached()) {
                QMetaObject::invokeMethod(a, name == increaseAction() ? "increaseAction" : "decreaseAction");
            }
        } else if (name == toggleAction() || name == pressAction()) {
            if (QObject* a = attached()) {
                QMetaObject::invokeMethod(a, name == toggleAction() ? "toggleAction" : "pressAction");
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The bar's value: its whole percentage.
    int percent() const {
        const double v = item()->property("value").toDouble();
        const double clamped = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
        return static_cast<int>(std::lround(100.0 * clamped));
    }
    // A spin box or slider (a wheel of the time picker): its `value` between
    // its `from` and `to`.
    bool isRange() const { return role() == QAccessible::SpinBox || role() == QAccessible::Slider; }
    QVariant currentValue() const override { return isRange() ? item()->property("value") : QVariant(percent()); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return isRange() ? item()->property("to") : QVariant(100); }
    QVariant minimumValue() const override { return isRange() ? item()->property("from") : QVariant(0); }
    QVariant minimumStepSize() const override { return 1; }

    // A text field's text. Hidden (any echo mode but TextInput.Normal; a
    // text area has none), it is read only as its mask, one character for
    // each typed one.
    bool hidesText() const {
        if (role() != QAccessible::EditableText) return false;
        const QVariant mode = item()->property("echoMode");
        return mode.isValid() && mode.toInt() != 0;
    }
    QString readableText() const {
        const QString text = item()->property("text").toString();
        if (!hidesText()) return text;
        if (item()->property("echoMode").toInt() == 1) return QString();  // TextInput.NoEcho
        const QString mask = item()->property("passwordCharacter").toString();
        return QString(text.size(), mask.isEmpty() ? QChar(u'*') : mask.at(0));
    }
    QString text(int startOffset, int endOffset) const override {
        return readableText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(readableText().size()); }
    int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { item()->setProperty("cursorPosition", position); }
    int selectionCount() const override {
        return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
    }
    void selection(int index, int* startOffset, int* endOffset) const override {
        const bool some = index == 0 && selectionCount() == 1;
        *startOffset = some ? item()->property("selectionStart").toInt() : 0;
        *endOffset = some ? item()->property("selectionEnd").toInt() : 0;
    }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int offset) const override {
        QRectF local;
        if (!QMetaObject::invokeMethod(item(), "positionToRectangle", Q_RETURN_ARG(QRectF, local), Q_ARG(int, offset)))
            return QRect();
        QQuickWindow* window = item()->window();
        if (!window) return QRect();
        return item()->mapRectToScene(local).toAlignedRect().translated(window->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }
};

// Qt's own interface for these reads their own kind of content (a text, a
// control's state), so an item of theirs used as is keeps it.
bool keepsQtsOwn(const QObject* object) {
    static const char* const kinds[] = {"QQuickControl", "QQuickText", "QQuickTextInput", "QQuickTextEdit",
                                        "QQuickFlickable"};
    return std::any_of(std::begin(kinds), std::end(kinds), [object](const char* kind) { return object->inherits(kind); });
}

// Items declared in QML take this interface, and so does a plain Qt Quick item
// given `Accessible` properties (a Loader or Column read as a pane, an inline
// component): Qt's own interface for one whose `Accessible` properties are
// made while a screen reader is already listening (a part loaded on the way)
// never finds them again, and reads an unnamed filler for good. The window of
// a dialog declared in QML takes it too, named by the dialog's title as it is
// now: Qt's names it only by a title it had when made. A Qt Quick Controls
// control used as is keeps Qt's.
QAccessibleInterface* kitFactory(const QString& className, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) return nullptr;
    // A dialog's window is read as the dialog whatever it was given.
    if (className == QLatin1String("QQuickPopupItem") && dialogOf(item)) return new KitItemAccessible(item);
    // Asked while the item is being created: its role and states come later.
    if (!attachedOf(item)) return nullptr;
    if (className.contains(QLatin1String("_QMLTYPE_")) || className.contains(QLatin1String("_QML_")))
        return new KitItemAccessible(item);
    // Decided once, at the item's own class (the factory is asked for each class it derives from).
    if (className != QLatin1String(object->metaObject()->className()) || keepsQtsOwn(object)) return nullptr;
    return new KitItemAccessible(item);
}

// An item out of every window is out of the tree: no show of it reaches a
// screen reader. A Loader lets its item go before it hides it, so a page torn
// down reads shown for a moment, each of its parts, and a screen reader that
// knew a message there says it once more as an empty "notification" (its
// node is gone by the time it is read).
QAccessible::UpdateHandler qtUpdateHandler = nullptr;

void passOn(QAccessibleEvent* event);

// The control whose focus was last told.
QPointer<QObject> toldFocus;

void kitUpdateHandler(QAccessibleEvent* event) {
    if (event->type() == QAccessible::ObjectShow) {
        const auto* item = qobject_cast<const QQuickItem*>(event->object());
        if (item && !item->window()) return;
    }
    if (event->type() == QAccessible::Focus) toldFocus = event->object();
    // A field given the focus as its page opens reports its cursor before its
    // focus: a screen reader, reading the event once the field is focused,
    // takes the field for the focus in silence, and the focus that follows
    // names nothing. A cursor moved in a field without the focus is not told
    // (no screen reader follows it there), and a focused field's focus is
    // told before its cursor.
    if (event->type() == QAccessible::TextCaretMoved) {
        auto* item = qobject_cast<QQuickItem*>(event->object());
        if (item && !item->hasActiveFocus()) return;
        if (item && toldFocus != item) {
            toldFocus = item;
            QAccessibleEvent focus(item, QAccessible::Focus);
            passOn(&focus);
        }
    }
    passOn(event);
}

void passOn(QAccessibleEvent* event) {
    if (qtUpdateHandler) {
        qtUpdateHandler(event);
        return;
    }
    // Qt's own way on to the platform's bridge, taken when no handler is set.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(kitUpdateHandler);
}

// Qt tells of a window's activation after it has given the focus back inside
// it: a screen reader hears the focus land on a control, then the window
// activated, and takes the window's frame for the focus. Keys typed then are
// echoed as typed on a window, a PIN or a password among them, digit by digit.
// Once the activation is told, the control that holds the focus is told again.
class ActivationFocusTeller : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) {
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
                watch(window);
                // After every handler of this event (the bridge's among them).
                if (event->type() == QEvent::WindowActivate && QAccessible::isActive()) {
                    QPointer<QQuickWindow> guarded(window);
                    QMetaObject::invokeMethod(
                        this, [guarded] { tellFocus(guarded, true); }, Qt::QueuedConnection);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

    // A control given the focus as it is made (a page's field that takes it
    // by itself) gets it before it can be read, and Qt tells nothing of it:
    // once the change has settled, a focus never told is told.
    void watch(QQuickWindow* window) {
        if (window->property("murvelloFocusWatched").toBool()) return;
        window->setProperty("murvelloFocusWatched", true);
        QPointer<QQuickWindow> guarded(window);
        connect(window, &QQuickWindow::activeFocusItemChanged, this, [this, guarded] {
            QMetaObject::invokeMethod(
                this, [guarded] { tellFocus(guarded, false); }, Qt::QueuedConnection);
        });
    }

    static void tellFocus(const QPointer<QQuickWindow>& window, bool again) {
        if (!window || !window->isActive() || !QAccessible::isActive()) return;
        QQuickItem* item = window->activeFocusItem();
        if (!item || item == window->contentItem() || !item->isVisible()) return;
        if (!again && toldFocus == item) return;
        QAccessibleEvent focus(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
};

}  // namespace
}  // namespace murvello::ui

// Every program of the app installs it as its application starts.
static void installKitAccessibility() {
    QAccessible::installFactory(murvello::ui::kitFactory);
    murvello::ui::qtUpdateHandler = QAccessible::installUpdateHandler(murvello::ui::kitUpdateHandler);
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new murvello::ui::ActivationFocusTeller(app));
}
Q_COREAPP_STARTUP_FUNCTION(installKitAccessibility)
