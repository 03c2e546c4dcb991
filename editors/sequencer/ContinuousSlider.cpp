// Fractional-valued slider.
#include "editors/sequencer/ContinuousSlider.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

namespace {
int toSteps(double value) {
    return static_cast<int>(std::lround(value * ContinuousSlider::kStepsPerUnit));
}
} // namespace

ContinuousSlider::ContinuousSlider(double minimum, double maximum, double value, QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
    setRange(toSteps(minimum), toSteps(maximum));
    setSingleStep(toSteps(1.0));
    setPageStep(toSteps(10.0));
    setValue(toSteps(value));
    setTracking(true);
    // Only a drag or a click moves it: a slider that kept keyboard focus after a drag would go
    // on editing with the arrow, Page and Home/End keys.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QSlider::valueChanged, this,
            [this](int steps) { emit doubleValueChanged(steps / kStepsPerUnit); });
}

double ContinuousSlider::doubleValue() const noexcept {
    return value() / kStepsPerUnit;
}

void ContinuousSlider::setDoubleValue(double value) {
    if (!std::isfinite(value)) {
        return;
    }
    setValue(toSteps(std::clamp(value, minimum() / kStepsPerUnit, maximum() / kStepsPerUnit)));
}

// A second button pressed during a drag neither starts nor ends the gesture.
void ContinuousSlider::mousePressEvent(QMouseEvent* event) {
    const bool starts = !pressed_;
    pressed_ = true;
    if (starts) {
        emit gestureStarted();
    }
    QSlider::mousePressEvent(event);
}

void ContinuousSlider::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (pressed_ && event->buttons() == Qt::NoButton) {
        pressed_ = false;
        emit gestureEnded();
    }
}

} // namespace wendlethorn::editors
