#pragma once

// The Modes tab of the blocking editor for one subject: one card per mode of
// the subject's rule set, with its summary, its switch and its first apps.
// Everything is derived from the document on each change, the optimistic one
// of a running save included, so a switched card moves at once and moves back
// when the save fails.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QHash>

#include "util/keyed_list_model.h"
#include "features/blocking/blocking_editor_base.h"
#include "features/blocking/blocking_services.h"
#include "ui/value_rows_model.h"

namespace murvello {

class RuleSetController;

// The avatars a card shows: the first three apps, and "+" the rest.
struct ModeAvatars {
    QStringList letters;  // label, or identifier without one
    QStringList identifiers;
    QString more;  // empty up to three apps
};
ModeAvatars modeAvatarsOf(const std::vector<AppTarget>& apps);

struct ModeCardEntry {
    QString modeId;
    QString name;
    QString summary;
    bool enabled = false;
    QString switchLabel;
    // {label, identifier} per avatar, keyed by the app.
    std::vector<ValueRow> avatars;
    QString more;
    bool operator==(const ModeCardEntry&) const = default;
};

class ModeCardsModel : public KeyedRows<ModeCardEntry> {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ModeIdRole = Qt::UserRole + 1,
        NameRole,
        SummaryRole,
        EnabledRole,
        SwitchLabelRole,
        AvatarsRole,
        MoreRole
    };
    explicit ModeCardsModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }
    // Each card's avatars are a list of their own, kept with the card and
    // updated row by row too.
    void replace(std::vector<ModeCardEntry> entries);

signals:
    void countChanged();

protected:
    QString keyOf(const ModeCardEntry& entry) const override { return entry.modeId; }

private:
    QHash<QString, ValueRowsModel*> avatars_;
};

class ModesPaneViewModel : public BlockingEditorBase {
    Q_OBJECT
    QML_ELEMENT
    // No document yet, or its load failed: the placeholder rows stay.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString kicker READ kicker NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(murvello::ModeCardsModel* cards READ cards CONSTANT)

public:
    explicit ModesPaneViewModel(QObject* parent = nullptr);


    bool loading() const;
    bool empty() const { return !loading() && cards_->rowCount() == 0; }
    QString kicker() const;
    QString note() const;
    ModeCardsModel* cards() const { return cards_; }

    // Where the editor opens: a new mode without an id.
    Q_INVOKABLE QString editorLocation(const QString& modeId = {}) const;
    Q_INVOKABLE void setEnabled(const QString& modeId, bool enabled);
    QCoro::Task<bool> setEnabledAsync(QString modeId, bool enabled);

signals:
    void changed();

private:
    void bind() override;
    void refresh();

    std::shared_ptr<RuleSetController> controller_;
    ModeCardsModel* cards_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace murvello
