/*
 * Builds the supervision error and its text, which is formatted once at construction so that
 * what() can return a pointer into the object.
 */
#include "core/contracts/supervision_unavailable.h"

namespace murvello {

QString toString(SupervisionUnavailableReason reason) {
    switch (reason) {
        case SupervisionUnavailableReason::localMode: return QStringLiteral("localMode");
        case SupervisionUnavailableReason::signedOut: return QStringLiteral("signedOut");
        case SupervisionUnavailableReason::offline: return QStringLiteral("offline");
        case SupervisionUnavailableReason::serverError: break;
    }
    return QStringLiteral("serverError");
}

// Members initialise in declaration order, so text_ must stay declared after reason_ and code_,
// which toString() reads.
SupervisionUnavailable::SupervisionUnavailable(SupervisionUnavailableReason reason, std::optional<QString> code,
                                               std::exception_ptr cause)
    : reason_(reason), code_(std::move(code)), cause_(std::move(cause)), text_(toString().toStdString()) {}

QString SupervisionUnavailable::toString() const {
    // The namespace is needed because the member toString hides the free function. Offline without
    // a code gives "SupervisionUnavailable(offline)".
    QString text = QStringLiteral("SupervisionUnavailable(") + murvello::toString(reason_);
    if (code_) text += QStringLiteral(", code: ") + *code_;
    return text + QLatin1Char(')');
}

}  // namespace murvello
