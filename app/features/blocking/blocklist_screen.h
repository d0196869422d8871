#pragma once

// The personal "Blocking" tab: which of its three panes (Apps, Sites, Modes)
// shows, the segmented control's options and the subject the panes edit,
// this device's own set. The panes stay alive side by side; only the chosen
// one is visible.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "features/blocking/blocking_services.h"

namespace murvello {

class BlocklistScreenViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::BlockingServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(murvello::BlockingSubjectRef* subject READ subject NOTIFY servicesChanged)
    Q_PROPERTY(murvello::SnackMessenger* messenger READ messenger NOTIFY servicesChanged)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    // The segmented control's options: {label, icon}, Apps, Sites, Modes.
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY textsChanged)
    // 0 Apps, 1 Sites, 2 Modes; Apps whenever the screen is made.
    Q_PROPERTY(int selectedTab READ selectedTab WRITE select NOTIFY selectedTabChanged)
    Q_PROPERTY(bool appsShown READ appsShown NOTIFY selectedTabChanged)
    Q_PROPERTY(bool sitesShown READ sitesShown NOTIFY selectedTabChanged)
    Q_PROPERTY(bool modesShown READ modesShown NOTIFY selectedTabChanged)

public:
    static constexpr int kTabs = 3;

    explicit BlocklistScreenViewModel(QObject* parent = nullptr);

    BlockingServices* services() const { return services_; }
    void setServices(BlockingServices* services);
    BlockingSubjectRef* subject() const { return services_ ? services_->personalSubject() : nullptr; }
    SnackMessenger* messenger() const { return services_ ? services_->messenger() : nullptr; }
    QString title() const;
    QVariantList tabs() const;
    int selectedTab() const { return selected_; }
    bool appsShown() const { return selected_ == 0; }
    bool sitesShown() const { return selected_ == 1; }
    bool modesShown() const { return selected_ == 2; }

    // An index outside the three tabs changes nothing.
    Q_INVOKABLE void select(int index);

signals:
    void servicesChanged();
    void textsChanged();
    void selectedTabChanged();

private:
    QPointer<BlockingServices> services_;
    int selected_ = 0;
};

}  // namespace murvello
