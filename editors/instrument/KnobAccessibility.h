// What assistive technology sees of a knob: a dial with the parameter's name and value.
#pragma once

#include <QAccessibleWidget>

namespace wendlethorn::editors {

class AURotaryControl;

// A knob as a dial: its name is the parameter's name, its value the knob's value, which an
// assistive tool may also set (through the knob's setter, so the parameter follows).
// Main thread only.
class KnobAccessibility : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit KnobAccessibility(AURotaryControl* knob);

    // Registers the factory that gives every knob this interface; safe to call repeatedly.
    static void install();

    [[nodiscard]] void* interface_cast(QAccessible::InterfaceType type) override;
    [[nodiscard]] QString text(QAccessible::Text t) const override;

    [[nodiscard]] QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    [[nodiscard]] QVariant maximumValue() const override;
    [[nodiscard]] QVariant minimumValue() const override;
    [[nodiscard]] QVariant minimumStepSize() const override;

private:
    [[nodiscard]] AURotaryControl* knob() const;
};

} // namespace wendlethorn::editors
