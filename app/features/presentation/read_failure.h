#pragma once

// How a screen explains a failed read: its own card for local mode and for a
// signed-out account, the retry block for anything else. Server: the backend
// answered, but with an error or a reply of the wrong form; a retry may help
// later, a better connection will not.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace murvello {

class ReadFailure : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ReadFailure names the kinds of a failed read only.")

public:
    // NoFailure: the read has not failed.
    enum class Kind { NoFailure, Retry, Server, LocalMode, SignedOut };
    Q_ENUM(Kind)
};

}  // namespace murvello
