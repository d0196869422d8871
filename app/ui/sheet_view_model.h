#pragma once

// The life of a sheet that is kept and shown again. Each opening starts
// fresh (the view model clears what the last one left: busy, error, result)
// and gets a token of its own; work that waits keeps the token of the opening
// that asked and, after every wait, drops its answer unless that opening is
// still the one on screen. A view model counts as opened when it is made, so
// one used without a sheet answers as before.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace murvello::ui {

class SheetViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetOpenChanged)

public:
    using Opening = std::uint64_t;

    using QObject::QObject;

    // The sheet is about to show: a new opening, with nothing of the last one.
    Q_INVOKABLE void sheetOpened();
    // The sheet went away: whatever its opening still awaits lands nowhere.
    Q_INVOKABLE void sheetClosed();

    bool sheetOpen() const { return open_; }
    // The token of the opening on screen (or of the last one, once closed).
    Opening opening() const { return opening_; }
    // True while the opening that asked is still the one on screen.
    bool isCurrent(Opening asked) const { return open_ && asked == opening_; }

signals:
    void sheetOpenChanged();

protected:
    // Clears the state an opening keeps; called for every new opening.
    virtual void resetForOpening() = 0;

private:
    Opening opening_ = 1;
    bool open_ = true;
};

}  // namespace murvello::ui
