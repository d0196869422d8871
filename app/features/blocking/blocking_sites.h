#pragma once

// The Sites pane: ready-made categories, the field that blocks one address
// with its subdomains, and my list with a remove action per address. Works on
// any BlockingSubject; every change goes through the subject's
// RuleSetController and is reported by saveForSubject.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "util/keyed_list_model.h"
#include "features/blocking/blocking_editor_base.h"
#include "features/blocking/blocking_holders.h"
#include "features/blocking/blocking_services.h"
#include "l10n/catalogue.h"

namespace murvello {

// The host a typed address names, or none when it names no valid host.
std::optional<QString> hostFromInput(const QString& text);
// Whether a pattern of the list already covers the host (as itself or "*." host).
bool isAlreadyListed(const KeyedRules& domainRules, const QString& host);
// The notice of a failed catalog read in the interface's language.
QString catalogFailureText(const l10n::AppLocalizations& texts, const CatalogFailure& failure);
// Why one category's list did not arrive, in the interface's language.
QString categoryFailureText(const l10n::AppLocalizations& texts, const CategoryFailure& failure);

struct CategoryRowEntry {
    QString category;
    QString name;
    QString subtitle;
    QString glyph;
    QString switchLabel;
    bool blocked = false;
    // The last pass could not get this blocked category's list to the
    // service (a download or a refusal): the row says so and offers a retry.
    bool failed = false;
    QString ruleId;
    // The blocking rule's JSON form on this device's own set, for its credit
    // pill and spend button; empty while not blocked and on other sets.
    QVariantMap spendRule;
    bool operator==(const CategoryRowEntry&) const = default;
};

class CategoryRowsModel : public KeyedRows<CategoryRowEntry> {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role {
        CategoryRole = Qt::UserRole + 1,
        NameRole,
        SubtitleRole,
        GlyphRole,
        SwitchLabelRole,
        BlockedRole,
        RuleIdRole,
        SpendRuleRole,
        CreditTargetRole,
        FailedRole
    };
    using KeyedRows::KeyedRows;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void replace(std::vector<CategoryRowEntry> entries) { replaceEntries(std::move(entries)); }

protected:
    QString keyOf(const CategoryRowEntry& entry) const override { return entry.category; }
};

struct AddressRowEntry {
    QString pattern;
    QString host;
    bool exact = false;
    QString ruleId;
    QVariantMap spendRule;  // as a category row's
    bool operator==(const AddressRowEntry&) const = default;
};

class AddressRowsModel : public KeyedRows<AddressRowEntry> {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { PatternRole = Qt::UserRole + 1, HostRole, ExactRole, RuleIdRole, RemoveTipRole, RemoveTitleRole, SpendRuleRole,
                CreditTargetRole };
    using KeyedRows::KeyedRows;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void replace(std::vector<AddressRowEntry> entries) { replaceEntries(std::move(entries)); }
    void retranslate() { refreshAll(); }

protected:
    QString keyOf(const AddressRowEntry& entry) const override { return entry.pattern; }
};

class BlockingSitesViewModel : public BlockingEditorBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool categoriesEnabled READ categoriesEnabled NOTIFY changed)
    Q_PROPERTY(bool sitesEnabled READ sitesEnabled NOTIFY changed)
    Q_PROPERTY(bool showCategoriesOffNote READ showCategoriesOffNote NOTIFY changed)
    Q_PROPERTY(bool showSitesOffNote READ showSitesOffNote NOTIFY changed)
    Q_PROPERTY(QString categoriesOffNote READ categoriesOffNote NOTIFY changed)
    Q_PROPERTY(QString sitesOffNote READ sitesOffNote NOTIFY changed)
    Q_PROPERTY(bool showNoCatalogCard READ showNoCatalogCard NOTIFY changed)
    Q_PROPERTY(bool categoriesLoading READ categoriesLoading NOTIFY changed)
    Q_PROPERTY(bool categoriesFailed READ categoriesFailed NOTIFY changed)
    Q_PROPERTY(bool categoriesRetry READ categoriesRetry NOTIFY changed)
    // Why the categories failed: this device's installed lists (storage), the
    // catalog answered wrongly (server), or no connection (other); other too
    // while they have not failed.
    Q_PROPERTY(CategoriesFailure categoriesFailureKind READ categoriesFailureKind NOTIFY changed)
    Q_PROPERTY(bool showCategoriesEmpty READ showCategoriesEmpty NOTIFY changed)
    Q_PROPERTY(QString categoriesEmptyTitle READ categoriesEmptyTitle NOTIFY changed)
    Q_PROPERTY(QString categoriesEmptyBody READ categoriesEmptyBody NOTIFY changed)
    Q_PROPERTY(murvello::CategoryRowsModel* categories READ categories CONSTANT)
    Q_PROPERTY(murvello::AddressRowsModel* addresses READ addresses CONSTANT)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(bool myListEmpty READ myListEmpty NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString sitesNote READ sitesNote NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    enum class CategoriesFailure { CategoriesOther, CategoriesStorage, CategoriesServer };
    Q_ENUM(CategoriesFailure)

    explicit BlockingSitesViewModel(QObject* parent = nullptr);


    bool categoriesEnabled() const;
    bool sitesEnabled() const;
    bool showCategoriesOffNote() const;
    bool showSitesOffNote() const;
    QString categoriesOffNote() const;
    QString sitesOffNote() const;
    // This device's protection service does not answer.
    bool serviceDown() const;
    bool showNoCatalogCard() const;
    bool categoriesLoading() const;
    bool categoriesFailed() const;
    bool categoriesRetry() const;
    CategoriesFailure categoriesFailureKind() const;
    bool showCategoriesEmpty() const;
    QString categoriesEmptyTitle() const;
    QString categoriesEmptyBody() const;
    CategoryRowsModel* categories() const { return categories_; }
    AddressRowsModel* addresses() const { return addresses_; }
    QString countText() const;
    bool myListEmpty() const { return addresses_->rowCount() == 0; }
    QString errorText() const { return errorText_; }
    QString sitesNote() const;
    bool busy() const { return busy_ > 0; }
    bool ownSet() const { return subject_ && subject_->isPersonal(); }

    Q_INVOKABLE void add(const QString& text);
    Q_INVOKABLE void setCategoryBlocked(const QString& category, bool blocked);
    // After the person confirmed the removal.
    Q_INVOKABLE void remove(const QString& ruleId);
    Q_INVOKABLE void clearError();
    Q_INVOKABLE void retryCategories();
    // Another pass for the lists that failed, a refused one handed over again.
    Q_INVOKABLE void retryLists();

    // The completions, for tests that await them.
    QCoro::Task<void> addAsync(QString text);
    QCoro::Task<bool> removeAsync(QString ruleId);

signals:
    void changed();
    // A valid address was sent: the field empties at once.
    void fieldCleared();
    // Its save failed: the text goes back into the field when that is empty.
    void fieldRestored(const QString& text);
    // An address saved where the save shows no message (another device's
    // set): what a screen reader says of it, the list's new row being silent.
    void addedSpoken(const QString& text);

private:
    void bind() override;
    void refresh();
    std::optional<QString> failureReason() const;
    QString noListLine(const QString& category, bool blocked) const;
    std::optional<QString> listFailure(const QString& category) const;
    std::shared_ptr<const BlockingSubject> subjectValue() const;
    std::optional<Capabilities> capabilities() const;

    std::shared_ptr<RuleSetController> controller_;
    std::shared_ptr<BlockedSummaryHolder> summary_;
    std::shared_ptr<CategoryOptionsHolder> options_;
    std::shared_ptr<BlocklistCatalogHolder> catalog_;
    std::shared_ptr<CapabilitiesController> capabilities_;
    std::shared_ptr<EnforcementStateController> enforcementState_;
    Subscription reports_;
    std::optional<BlocklistSyncReport> lastReport_;
    bool catalogConfigured_ = false;
    CategoryRowsModel* categories_;
    AddressRowsModel* addresses_;
    QString errorText_;
    int busy_ = 0;
    // Hosts sent and not yet answered: a second Enter on one is a duplicate.
    QSet<QString> pendingHosts_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace murvello
