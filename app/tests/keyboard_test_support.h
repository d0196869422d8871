#pragma once

// A screen used with the keyboard alone, and what a screen reader is told of
// it: which control the Tab key reaches next, and the role and name that the
// control's accessible interface reports (what the platform bridge reads).

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <utility>

#include <gtest/gtest.h>

namespace murvello::testing::keyboard {

// The focused control by object name. A text field's inner input answers for
// its field, whose name the screen gives.
inline QQuickItem* focusedControl(QQuickWindow* window) {
    QQuickItem* item = window->activeFocusItem();
    while (item && (item->objectName().isEmpty() || item->objectName() == QLatin1String("fieldInput") ||
                    item->objectName() == QLatin1String("fieldBox"))) {
        item = item->parentItem();
    }
    return item;
}

inline QString focusedName(QQuickWindow* window) {
    QQuickItem* item = focusedControl(window);
    return item ? item->objectName() : QStringLiteral("<none>");
}

inline void press(QQuickWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window, key, modifiers);
    QCoreApplication::processEvents();
}

// Presses Tab until `name` has the focus; false after `limit` presses.
inline bool tabTo(QQuickWindow* window, const QString& name, int limit = 40) {
    for (int i = 0; i < limit; ++i) {
        if (focusedName(window) == name) return true;
        press(window, Qt::Key_Tab);
    }
    return focusedName(window) == name;
}

// The controls that Tab (or Shift+Tab) reaches in turn, `count` presses.
inline QStringList walk(QQuickWindow* window, int count, bool backwards = false) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        press(window, backwards ? Qt::Key_Backtab : Qt::Key_Tab);
        names << focusedName(window);
    }
    return names;
}

inline const char* roleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button: return "button";
        case QAccessible::CheckBox: return "check box";
        case QAccessible::RadioButton: return "radio button";
        case QAccessible::EditableText: return "text field";
        case QAccessible::Link: return "link";
        case QAccessible::StaticText: return "text";
        case QAccessible::Heading: return "heading";
        default: return "other";
    }
}

// What a screen reader announces of a control: "role: name".
inline QString spoken(QQuickItem* item) {
    // Qt Quick builds the accessible tree only once a client is there.
    QAccessible::setActive(true);
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(up);
        if (!face || face->role() == QAccessible::Client || face->role() == QAccessible::NoRole) continue;
        return QStringLiteral("%1: %2").arg(QString::fromLatin1(roleName(face->role())), face->text(QAccessible::Name));
    }
    return QStringLiteral("<nothing>");
}

// The same of the item that has the keyboard focus.
inline QString spokenFocus(QQuickWindow* window) { return spoken(window->activeFocusItem()); }

// What a screen reader can read of a text field's content: its value, then
// the whole text its text interface gives.
inline QStringList readableText(QQuickItem* item) {
    QAccessible::setActive(true);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    if (!face) return {QStringLiteral("<nothing>")};
    QStringList texts{face->text(QAccessible::Value)};
    if (QAccessibleTextInterface* text = face->textInterface()) texts << text->text(0, text->characterCount());
    return texts;
}

// The names of the texts a screen reader finds in the window, in tree order.
inline QStringList texts(QQuickWindow* window) {
    QAccessible::setActive(true);
    QStringList out;
    const auto walk = [&out](const auto& self, QAccessibleInterface* face, int depth) -> void {
        if (!face || depth > 80) return;
        auto* item = qobject_cast<QQuickItem*>(face->object());
        if (item && !item->isVisible()) return;
        if (face->role() == QAccessible::StaticText) out << face->text(QAccessible::Name);
        for (int i = 0; i < face->childCount(); ++i) self(self, face->child(i), depth + 1);
    };
    walk(walk, QAccessible::queryAccessibleInterface(window), 0);
    return out;
}

// What a screen reader is told to speak while one lives: the text of each
// notification node shown, in turn. Qt Quick tells the platform bridge of an
// item shown whenever its visibility takes effect (the moment visibleChanged
// is emitted), and the bridge passes it on as "object:state-changed:showing",
// which a screen reader speaks for a notification; the AT-SPI test
// (app_a11y_tasks) reads that on the bus. Offscreen there is no bridge to
// listen to, so this follows every item of the window, new ones included.
// Marking inactive windows, a text told while its window was not active ends
// in " (window not active)": nothing said in such a window is heard.
class Announcements {
public:
    enum class Window { any, markInactive };
    explicit Announcements(QQuickWindow* window, Window marking = Window::any)
        : window_(window), markInactive_(marking == Window::markInactive) {
        QAccessible::setActive(true);
        follow(window->contentItem());
    }
    ~Announcements() { delete context_; }
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;

    // The texts spoken so far, and forgets them.
    QStringList take() { return std::exchange(heard_, {}); }
    // The texts spoken so far.
    QStringList said() const { return heard_; }

private:
    void follow(QQuickItem* item) {
        if (!item || followed_.contains(item)) return;
        followed_.insert(item);
        QObject::connect(item, &QQuickItem::visibleChanged, context_, [this, item] { shown(item); });
        QObject::connect(item, &QQuickItem::childrenChanged, context_, [this, item] {
            for (QQuickItem* child : item->childItems()) follow(child);
        });
        QObject::connect(item, &QObject::destroyed, context_, [this, item] { followed_.remove(item); });
        for (QQuickItem* child : item->childItems()) follow(child);
    }
    void shown(QQuickItem* item) {
        if (!item->isVisible()) return;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        if (!face || face->role() != QAccessible::Notification) return;
        const QString text = face->text(QAccessible::Name);
        heard_ << (markInactive_ && !window_->isActive() ? text + QStringLiteral(" (window not active)") : text);
    }

    QQuickWindow* window_;
    bool markInactive_;
    QObject* context_ = new QObject;
    QSet<QQuickItem*> followed_;
    QStringList heard_;
};

}  // namespace murvello::testing::keyboard
