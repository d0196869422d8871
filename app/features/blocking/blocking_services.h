#pragma once

// What the blocking screens reach of the composed app: the scope's holders and
// the personal subject. The app context's `blocking`; the screens'
// view models take it through their `services` property.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "core/state/provider.h"
#include "features/blocking/blocking_subject.h"

namespace murvello {

class BlockingServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("set by the composition")
    Q_PROPERTY(murvello::BlockingSubjectRef* personalSubject READ personalSubject CONSTANT)
    // The window's snack bar: a message outlives the page that sent it.
    Q_PROPERTY(murvello::SnackMessenger* messenger READ messenger CONSTANT)

public:
    explicit BlockingServices(state::Scope& scope, QObject* parent = nullptr);

    state::Scope& scope() const { return scope_; }
    BlockingSubjectRef* personalSubject() const { return personal_; }
    SnackMessenger* messenger() const { return messenger_; }

private:
    state::Scope& scope_;
    BlockingSubjectRef* personal_;
    SnackMessenger* messenger_;
};

}  // namespace murvello
