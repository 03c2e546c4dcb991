// A horizontal slider with a continuous (fractional) value, as the node editor's sliders need.
#pragma once

#include <QSlider>

namespace wendlethorn::editors {

// QSlider counts in whole steps; this one counts in thousandths of the value, so a position
// such as 1.49 or 99.5 is reachable and rounding to whole values is the owner's business.
// Every change of value, by the user or by setDoubleValue(), is reported through
// doubleValueChanged. A mouse gesture (press to release, a drag or a click on the groove) is
// bracketed by gestureStarted and gestureEnded, so that its many values can count as one edit.
// Main thread only.
class ContinuousSlider : public QSlider {
    Q_OBJECT

public:
    static constexpr double kStepsPerUnit = 1000.0;

    ContinuousSlider(double minimum, double maximum, double value, QWidget* parent = nullptr);

    [[nodiscard]] double doubleValue() const noexcept;
    void setDoubleValue(double value);

signals:
    void doubleValueChanged(double value);
    void gestureStarted();
    void gestureEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace wendlethorn::editors
