// The accessible dial interface of a knob and the factory that hands it out.
#include "editors/instrument/KnobAccessibility.h"

#include "editors/instrument/AURotaryControl.h"

namespace wendlethorn::editors {

namespace {

// Null for any other object tells Qt to try its remaining factories. Qt takes ownership of the
// interface returned here.
QAccessibleInterface* knobInterface(const QString& /*className*/, QObject* object) {
    if (auto* knob = qobject_cast<AURotaryControl*>(object)) {
        return new KnobAccessibility(knob);
    }
    return nullptr;
}

} // namespace

KnobAccessibility::KnobAccessibility(AURotaryControl* knob)
    : QAccessibleWidget(knob, QAccessible::Dial) {}

void KnobAccessibility::install() {
    // Every knob's constructor gets here through commonSetUp; only the first call registers the
    // factory.
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(knobInterface);
        installed = true;
    }
}

AURotaryControl* KnobAccessibility::knob() const {
    // The cast holds because the constructor accepts nothing but an AURotaryControl.
    return static_cast<AURotaryControl*>(widget());
}

void* KnobAccessibility::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ValueInterface) {
        // The cast must come before the conversion to void*, since the value interface is a second
        // base at its own offset in the object.
        return static_cast<QAccessibleValueInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QString KnobAccessibility::text(QAccessible::Text t) const {
    if (t == QAccessible::Value) {
        // Rounded as in the caption: 0.617 reads "0.62", while currentValue gives the unrounded
        // number.
        return AURotaryControl::formattedValue(knob()->value());
    }
    return QAccessibleWidget::text(t);
}

QVariant KnobAccessibility::currentValue() const {
    return knob()->value();
}

void KnobAccessibility::setCurrentValue(const QVariant& value) {
    bool ok = false;
    const float v = value.toFloat(&ok);
    // A value that doesn't convert to a number leaves the knob alone; others are clamped by
    // setValue, so 1.5 becomes 1 with the default bounds.
    if (ok) {
        knob()->setValue(v);
    }
}

QVariant KnobAccessibility::maximumValue() const {
    return knob()->upperBound;
}

QVariant KnobAccessibility::minimumValue() const {
    return knob()->lowerBound;
}

QVariant KnobAccessibility::minimumStepSize() const {
    return AURotaryControl::kWheelStep;
}

} // namespace wendlethorn::editors
