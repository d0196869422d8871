#pragma once

// The identifier editor of a rule set's app rules: type an application
// identifier (on this computer, an executable name) and block it; the set's
// app block rules follow with a remove button each, then the rules written for
// other platforms. With a subject, every edit reports through saveForSubject;
// without one, edits show nothing and a failure is only logged.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "util/keyed_list_model.h"
#include "features/blocking/blocking_editor_base.h"
#include "features/blocking/blocking_holders.h"
#include "features/blocking/blocking_services.h"

namespace murvello {

struct AppRuleEntry {
    QString ruleId;
    QString identifier;
    QString title;
    QString platform;       // the rule's platform name
    QString platformLabel;  // shown on rows of another platform
    QString subtitle;
    // The rule's JSON form on this device's own set, for its credit pill and
    // spend button; empty elsewhere (credits open this device only).
    QVariantMap spendRule;
    bool operator==(const AppRuleEntry&) const = default;
};

class AppRuleRowsModel : public KeyedRows<AppRuleEntry> {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { RuleIdRole = Qt::UserRole + 1, IdentifierRole, TitleRole, PlatformRole, PlatformLabelRole, SubtitleRole, SpendRuleRole, CreditTargetRole };
    explicit AppRuleRowsModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }
    void replace(std::vector<AppRuleEntry> entries) { replaceEntries(std::move(entries)); }

signals:
    void countChanged();

protected:
    QString keyOf(const AppRuleEntry& entry) const override { return entry.ruleId; }
};

// The own platform's rows of an editor, one per identifier, by lower-cased
// label (the identifier when there is none).
std::vector<AppRuleEntry> ownPlatformRows(const KeyedRules& rules);

class AppsEditorViewModel : public BlockingEditorBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showAppsOffNote READ showAppsOffNote NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(murvello::AppRuleRowsModel* rules READ rules CONSTANT)
    Q_PROPERTY(murvello::AppRuleRowsModel* foreignRules READ foreignRules CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // This device's own set: its rows carry the credit pill and spend button.

public:
    explicit AppsEditorViewModel(QObject* parent = nullptr);


    bool showAppsOffNote() const;
    QString note() const;
    QString hint() const;
    AppRuleRowsModel* rules() const { return rules_; }
    AppRuleRowsModel* foreignRules() const { return foreign_; }
    bool busy() const { return busy_ > 0; }
    bool ownSet() const { return subject_ && subject_->isPersonal(); }

    Q_INVOKABLE void add(const QString& text);
    // Takes away every block rule outside modes of that app on that platform:
    // one row may stand for several.
    Q_INVOKABLE void removeApp(const QString& identifier, const QString& platform);
    Q_INVOKABLE void removeRule(const QString& ruleId);

    QCoro::Task<void> addAsync(QString text);
    QCoro::Task<bool> removeAppAsync(QString identifier, QString platform);

signals:
    void changed();
    // A name was sent: the field empties at once.
    void fieldCleared();
    // Its save failed: the text goes back into the field when that is empty.
    void fieldRestored(const QString& text);

private:
    void bind() override;
    void refresh();
    QCoro::Task<bool> run(EditAction action);
    RulePlatform authoring() const;
    RuleSetTarget target() const;

    std::shared_ptr<RuleSetController> controller_;
    std::shared_ptr<BlockedSummaryHolder> summary_;
    std::shared_ptr<CapabilitiesController> capabilities_;
    AppRuleRowsModel* rules_;
    AppRuleRowsModel* foreign_;
    int busy_ = 0;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace murvello
