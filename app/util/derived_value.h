#pragma once

// A state holder whose value is computed from other holders: it computes the
// value again whenever one of the holders it follows announces a change, and
// announces a change of its own only when the value differs.
//
//   auto paired = std::make_shared<DerivedValue<bool>>([link] { return link->paired(); });
//   paired->follow(link.get(), &KidLinkController::changed);

#include <QObject>

#include <functional>
#include <utility>

namespace murvello {

class DerivedValueSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changed();
};

template <typename T>
class DerivedValue : public DerivedValueSignals {
public:
    explicit DerivedValue(std::function<T()> compute, QObject* parent = nullptr)
        : DerivedValueSignals(parent), compute_(std::move(compute)), value_(compute_()) {}

    const T& value() const { return value_; }

    void recompute() {
        T next = compute_();
        if (next == value_) return;
        value_ = std::move(next);
        emit changed();
    }

    template <typename Sender, typename Signal>
    void follow(const Sender* sender, Signal signal) {
        if (sender) connect(sender, signal, this, [this] { recompute(); });
    }

private:
    std::function<T()> compute_;
    T value_;
};

}  // namespace murvello
