#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/state/provider.h"
#include "navigation/route_table.h"
#include "navigation/router_inputs.h"
#include "navigation/router_redirect.h"
#include "ui/value_rows_model.h"


namespace murvello {

// The app's one router: every navigation runs the redirect first, then lands
// on the root stack (the routes above the shells, or one tab shell at its
// foot) or inside a tab of the shell. Each tab keeps its own stack while its
// shell is shown. The QML views mirror the stacks this object holds; each
// page is described by a map with a key that stays the page's for its life.
class AppRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::RedirectInputsObject* inputs READ inputs WRITE setInputs NOTIFY inputsChanged)
    Q_PROPERTY(QObject* railStatus READ railStatus WRITE setRailStatus NOTIFY railStatusChanged)
    Q_PROPERTY(QVariantList rootPages READ rootPages NOTIFY rootStackChanged)
    Q_PROPERTY(QString shell READ shellName NOTIFY shellChanged)
    Q_PROPERTY(int currentTab READ currentTab NOTIFY currentTabChanged)
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY locationChanged)
    Q_PROPERTY(int refreshCount READ refreshCount NOTIFY refreshed)
    Q_PROPERTY(bool viewAttached READ viewAttached WRITE setViewAttached NOTIFY viewAttachedChanged)

public:
    // A page's "kind" in its map: a route that matched nothing, a route's
    // page, or a tab shell at the foot of the root stack.
    enum class PageKind { PageError, PageRoute, PageShell };
    Q_ENUM(PageKind)

    explicit AppRouter(QObject* parent = nullptr);

    RedirectInputsObject* inputs() const { return inputs_; }
    // The first inputs start the router at "/"; later ones re-run the redirect.
    void setInputs(RedirectInputsObject* inputs);
    QObject* railStatus() const { return railStatus_; }
    void setRailStatus(QObject* status);

    QVariantList rootPages() const;
    QString shellName() const;
    Shell shell() const { return shell_; }
    int currentTab() const { return tab_; }
    QString location() const;
    bool canPop() const;
    int refreshCount() const { return refreshCount_; }
    bool viewAttached() const { return viewAttached_; }
    void setViewAttached(bool attached);

    // The stacks as locations, for tests and logs.
    QStringList rootLocations() const;
    QStringList tabLocations(int tab) const;

    Q_INVOKABLE QVariantList tabPages(int tab) const;
    Q_INVOKABLE int tabCount() const { return static_cast<int>(tabs_.size()); }
    // The destinations of a shell ("personal", "guardian", "kid") in the
    // current language: {glyph, label, labelKey}, keyed by labelKey. One
    // list per shell, kept by the router and updated in place.
    Q_INVOKABLE murvello::ValueRowsModel* destinations(const QString& shell);

    // Replaces the current location.
    Q_INVOKABLE void go(const QString& location, const QVariant& extra = {});
    // Opens the location above the current page: a route above the shells
    // covers them; a page of the shown shell opens in its tab.
    Q_INVOKABLE void push(const QString& location, const QVariant& extra = {});
    Q_INVOKABLE void pop();
    // A tap on a tab: switches to it, or returns it to its root when it is the current one.
    Q_INVOKABLE void selectTab(int index);
    // Re-runs the redirect on the current location.
    Q_INVOKABLE void refresh();

    // The settings the two onboarding actions change; none in tests that do not need them.
    using SettingAction = std::function<QCoro::Task<void>()>;
    void setOnboardingActions(SettingAction markCompleted, SettingAction reopen);
    // The onboarding route's on-done action: onboarding is marked completed,
    // then the router goes to "/", from where the redirect leads to the role's root.
    Q_INVOKABLE void onboardingDone();
    // Back into onboarding from its first step; the stored role stays.
    Q_INVOKABLE void reopenOnboardingAtRole();

    // The guardian e-mail notice: the view shows it and reports its closing.
    void requestGuardianEmailNotice(int ticket) { emit guardianEmailNoticeRequested(ticket); }
    Q_INVOKABLE void guardianEmailNoticeClosed(int ticket, bool shown) { emit guardianEmailNoticeDone(ticket, shown); }
    // The sheet the view opens for it.
    Q_INVOKABLE QString guardianEmailNoticeSource() const;

signals:
    void inputsChanged();
    void railStatusChanged();
    void rootStackChanged();
    void tabStackChanged(int tab);
    void shellChanged();
    void currentTabChanged();
    void locationChanged();
    void refreshed();
    void viewAttachedChanged();
    void guardianEmailNoticeRequested(int ticket);
    void guardianEmailNoticeDone(int ticket, bool shown);

private:
    struct Page {
        int key = 0;
        Resolution resolution;
        QString requested;  // the error page names what was asked for
        QVariant extra;
    };
    struct RootEntry {
        int key = 0;
        Shell shell = Shell::none;  // a shell entry, or none for a page
        Page page;
    };

    Resolution resolve(const QString& location, const QVariant& extra) const;
    Page pageOf(const Resolution& resolution, const QString& requested, const QVariant& extra);
    Page pageAt(const QString& location);
    QList<Page> chainFor(const RouteMatch& match, const Resolution& resolution, const QString& requested,
                         const QVariant& extra);
    void showShell(Shell shell);
    QVariantMap describe(const Page& page) const;
    void publish(bool root, bool shellChanged, bool tabChanged, const QList<int>& tabsChanged);
    const Page* currentPage() const;
    void refreshDestinations();

    static QCoro::Task<void> runThenGo(QPointer<AppRouter> self, SettingAction action, QString location);

    SettingAction markOnboardingCompleted_;
    SettingAction reopenOnboarding_;
    QPointer<RedirectInputsObject> inputs_;
    QPointer<QObject> railStatus_;
    QList<RootEntry> root_;
    Shell shell_ = Shell::none;
    int tab_ = 0;
    QList<QList<Page>> tabs_;
    QHash<QString, ValueRowsModel*> destinations_;
    int nextKey_ = 1;
    int refreshCount_ = 0;
    bool started_ = false;
    bool viewAttached_ = false;
    QString lastLocation_;
};

extern const state::Provider<std::shared_ptr<AppRouter>> routerProvider;

// The router, for the composition to hand to the screens, with the guardian
// push listener started; both live as long as the scope.
AppRouter* installRouter(state::Scope& scope);

}  // namespace murvello
