#pragma once

// What the editors of one subject's blocking are bound to: the app's
// blocking services, the subject they edit and the messenger their
// confirmations go to. A new services or subject binds the editor again.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "features/blocking/blocking_services.h"

namespace murvello {

class BlockingEditorBase : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(murvello::BlockingServices* services READ services WRITE setServices NOTIFY bound)
    Q_PROPERTY(murvello::BlockingSubjectRef* subject READ subject WRITE setSubject NOTIFY bound)
    Q_PROPERTY(murvello::SnackMessenger* messenger READ messenger WRITE setMessenger NOTIFY bound)

public:
    using QObject::QObject;

    BlockingServices* services() const { return services_; }
    void setServices(BlockingServices* services) {
        if (services_ == services) return;
        services_ = services;
        bind();
    }
    BlockingSubjectRef* subject() const { return subject_; }
    void setSubject(BlockingSubjectRef* subject) {
        if (subject_ == subject) return;
        subject_ = subject;
        bind();
    }
    SnackMessenger* messenger() const { return messenger_; }
    void setMessenger(SnackMessenger* messenger) {
        messenger_ = messenger;
        emit bound();
    }

signals:
    void bound();

protected:
    // Reads the subject's state again through the services; emits bound.
    virtual void bind() = 0;

    QPointer<BlockingServices> services_;
    QPointer<BlockingSubjectRef> subject_;
    QPointer<SnackMessenger> messenger_;
};

}  // namespace murvello
