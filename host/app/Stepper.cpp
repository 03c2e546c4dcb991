// The stepper.
#include "host/app/Stepper.h"

#include <QToolButton>

#include <algorithm>

namespace wendlethorn::host {

// Both buttons pass a signed increment to step(), which clamps through setValue() and emits
// stepped() only when the value moved. setValue() and setRange() stay silent, so an owner can set
// them without hearing an echo.
Stepper::Stepper(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    up_->setAccessibleName(QStringLiteral("Increment"));
    down_->setAccessibleName(QStringLiteral("Decrement"));
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(up_, &QToolButton::clicked, this, [this] { step(increment_); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-increment_); });
    resize(sizeHint());
}

void Stepper::setValue(double value) {
    value_ = std::clamp(value, minimum_, maximum_);
}

void Stepper::setRange(double minimum, double maximum) {
    minimum_ = minimum;
    // std::clamp needs ordered bounds: a range of 10 to 5 becomes 10 to 10.
    maximum_ = std::max(minimum, maximum);
    setValue(value_);
}

void Stepper::step(double delta) {
    const double before = value_;
    setValue(value_ + delta);
    // With a maximum of 100, a step of 1 from 99.5 lands on 100 and emits; the next does not.
    if (value_ != before) {
        emit stepped();
    }
}

void Stepper::resizeEvent(QResizeEvent* /*event*/) {
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

} // namespace wendlethorn::host
