#pragma once

// Finding an item of a screen by its object name, without a test framework,
// so that test hosts and benchmarks search the same way as the tests.

#include <QQuickItem>
#include <QString>

namespace murvello::testing {

// The first item of that object name under `from`, depth first, through the
// visual tree (delegates of a Repeater are not QObject children of the screen).
inline QQuickItem* findNamedItem(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = findNamedItem(child, name)) return found;
    }
    return nullptr;
}

// The first visible item of that object name under `from`, depth first: a
// screen can keep hidden copies of an item (pages below, closed sheets).
inline QQuickItem* findVisibleItem(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = findVisibleItem(child, name)) return found;
    }
    return nullptr;
}

}  // namespace murvello::testing
