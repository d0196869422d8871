#pragma once

// Whose rule set the blocking editor edits, and what differs from one owner to
// another: the target to read and change, the apps to offer, a few note texts,
// the save confirmation and the mode editor's location. The panes take a
// subject and never learn whose set they edit in any other way; the guardian's
// subjects derive from BlockingSubject and override the hooks.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/contracts/rule_set_repository.h"
#include "core/rule_set/rule_set_document.h"
#include "core/contracts/enforcement_models.h"
#include "features/presentation/read_failure.h"
#include "l10n/catalogue.h"

namespace murvello {

class BlockingAppsHolder;
class BlockingServices;

// One app row of the editor.
struct BlockingApp {
    QString identifier;
    QString label;
    std::optional<qint64> secondsToday;
    std::optional<QString> category;
    bool isSystem = false;
    bool operator==(const BlockingApp&) const = default;
};

struct BlockingApps {
    std::vector<BlockingApp> apps;
    // Every app carries secondsToday exactly when this is true.
    bool hasUsage = false;
    // The device has not sent any app list yet.
    bool inventoryEmpty = false;
};

// Most used today first (no figure counts as 0), then by lower-cased label.
int compareBlockingApps(const BlockingApp& a, const BlockingApp& b);
// Identifiers of the Android apps that the document's rules and quotas name.
QSet<QString> citedAppIdentifiers(const RuleSetDocument& document);
// The rows to show: a system app is left out only when unused today and not
// named by an Android rule or quota of the document.
std::vector<BlockingApp> visibleBlockingApps(const std::vector<BlockingApp>& apps, const RuleSetDocument& document);
// This computer's apps as rows, with today's usage when the map is known, sorted.
BlockingApps blockingAppsOf(const std::vector<InstalledApp>& installed,
                            const std::optional<QMap<QString, qint64>>& usageToday);

class BlockingSubject {
public:
    enum class Kind { personal, guardian, otherDevice };

    virtual ~BlockingSubject() = default;

    virtual RuleSetTarget target() const = 0;
    // Never overridden: the own editable set is the one without a rule-set id.
    bool isPersonal() const { return target().isPersonal(); }
    virtual Kind kind() const = 0;

    // The apps the editor offers; this computer's installed apps by default.
    virtual std::shared_ptr<BlockingAppsHolder> watchApps(const BlockingServices& services) const;
    virtual void refreshApps(const BlockingServices& services) const;

    virtual QString modesKicker(const l10n::AppLocalizations& texts) const = 0;
    virtual QString modesNote(const l10n::AppLocalizations& texts) const = 0;
    // The QML component of the usage note in the app sheet.
    virtual QString usageNote() const = 0;
    virtual QString typedAppsNote(const l10n::AppLocalizations& texts) const = 0;
    virtual QString modeEditorLocation(const std::optional<QString>& modeId = std::nullopt) const = 0;

    // The text and tone ("neutral" or "caution") of the usage note for a
    // subject whose note is made of texts; empty by default.
    virtual QString usageNoteText(const l10n::AppLocalizations& texts) const;
    virtual QString usageNoteTone() const { return QStringLiteral("neutral"); }

    // The app chooser's texts when its list offers nothing: the device has
    // not sent any list yet (none: not said), and no row at all.
    virtual std::optional<QString> appsNotArrivedNote(const l10n::AppLocalizations& texts) const;
    virtual QString noAppsNote(const l10n::AppLocalizations& texts) const;
    // How a failed app list is shown: NoFailure for the kit's load-failure
    // block, else the kind of the guardian's read-failure notice.
    virtual ReadFailure::Kind appsFailureKind(std::exception_ptr) const { return ReadFailure::Kind::NoFailure; }

    // What a successful save says; none says nothing.
    virtual std::optional<QString> saveConfirmation(const l10n::AppLocalizations& texts) const;
    // The note under the sites pane; none shows no note.
    virtual std::optional<QString> sitesNote(const l10n::AppLocalizations& texts) const;
};

// This device's own editable set. Stateless: every instance is the same.
class PersonalBlockingSubject final : public BlockingSubject {
public:
    RuleSetTarget target() const override { return RuleSetTarget::personal(); }
    Kind kind() const override { return Kind::personal; }
    QString modesKicker(const l10n::AppLocalizations& texts) const override;
    QString modesNote(const l10n::AppLocalizations& texts) const override;
    QString usageNote() const override;
    QString typedAppsNote(const l10n::AppLocalizations& texts) const override;
    QString modeEditorLocation(const std::optional<QString>& modeId = std::nullopt) const override;

    static std::shared_ptr<const BlockingSubject> instance();
};

// A subject for QML: the panes take one of these.
class BlockingSubjectRef : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isPersonal READ isPersonal CONSTANT)

public:
    explicit BlockingSubjectRef(std::shared_ptr<const BlockingSubject> subject, QObject* parent = nullptr)
        : QObject(parent), subject_(std::move(subject)) {}
    const std::shared_ptr<const BlockingSubject>& subject() const { return subject_; }
    bool isPersonal() const { return subject_->isPersonal(); }
    // In the language in force.
    Q_INVOKABLE QString usageNoteText() const;
    Q_INVOKABLE QString usageNoteTone() const { return subject_->usageNoteTone(); }

private:
    std::shared_ptr<const BlockingSubject> subject_;
};

// The window's snack bar as the editor sees it: a message replaces the one
// showing. Kept by the screen; a save reaches it even after its pane is gone.
class SnackMessenger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(int serial READ serial NOTIFY changed)

public:
    using QObject::QObject;
    QString text() const { return text_; }
    // Counts messages, so a view shows a repeated text anew.
    int serial() const { return serial_; }
    Q_INVOKABLE void show(const QString& text);
    Q_INVOKABLE void hide();

signals:
    void changed();
    void hidden();

private:
    QString text_;
    int serial_ = 0;
};

using EditAction = std::function<QCoro::Task<void>()>;

// Runs one editing action and reports it: the message (when given) on
// success, "Couldn't save right now. Try again." on any failure, which is
// logged and goes no further. True when the action completed.
QCoro::Task<bool> saveWithFeedback(QPointer<SnackMessenger> messenger, EditAction action,
                                   std::optional<QString> message);
// saveWithFeedback with the confirmation of the subject's kind.
QCoro::Task<bool> saveForSubject(QPointer<SnackMessenger> messenger, std::shared_ptr<const BlockingSubject> subject,
                                 EditAction action);

}  // namespace murvello
