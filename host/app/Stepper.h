// A stepper: two small arrow buttons that step a number up or down between a minimum and a
// maximum.
#pragma once

#include <QWidget>

class QToolButton;

namespace wendlethorn::host {

// Main thread only.
class Stepper : public QWidget {
    Q_OBJECT

public:
    explicit Stepper(QWidget* parent = nullptr);

    [[nodiscard]] double value() const noexcept { return value_; }
    // Clamped to [minimum, maximum]; does not emit stepped().
    void setValue(double value);
    void setRange(double minimum, double maximum);
    void setIncrement(double increment) { increment_ = increment; }
    [[nodiscard]] double minimum() const noexcept { return minimum_; }
    [[nodiscard]] double maximum() const noexcept { return maximum_; }
    [[nodiscard]] double increment() const noexcept { return increment_; }

    [[nodiscard]] QToolButton* upButton() const noexcept { return up_; }
    [[nodiscard]] QToolButton* downButton() const noexcept { return down_; }

    // The stepper's natural size.
    [[nodiscard]] QSize sizeHint() const override { return {19, 28}; }

signals:
    // A button changed the value.
    void stepped();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void step(double delta);

    QToolButton* up_;
    QToolButton* down_;
    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 100;
    double increment_ = 1;
};

} // namespace wendlethorn::host
