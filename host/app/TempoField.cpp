// The tempo field.
#include "host/app/TempoField.h"

#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QWheelEvent>

namespace wendlethorn::host {

TempoField::TempoField(QWidget* parent) : QLineEdit(parent) {
    // Up to three whole digits and a fraction, with a point or a comma as the decimal
    // separator: no signs, exponents or group separators. Anything else typed is refused as
    // it is typed, so "99.5" never reads as 995. A number outside 40-240 is accepted and
    // clamped when it is committed.
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,3}([.,][0-9]{0,3})?")), this));
}

std::optional<double> TempoField::typedTempo() const {
    QString number = text();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    if (number.isEmpty() || number == QStringLiteral(".")) {
        return std::nullopt;
    }
    if (number.startsWith(QLatin1Char('.'))) {
        number.prepend(QLatin1Char('0'));
    }
    if (number.endsWith(QLatin1Char('.'))) {
        number.append(QLatin1Char('0'));
    }
    bool isNumber = false;
    const double bpm = QLocale::c().toDouble(number, &isNumber);
    if (!isNumber) {
        return std::nullopt;
    }
    return bpm;
}

void TempoField::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
            emit stepped(event->key() == Qt::Key_Up ? 1 : -1);
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TempoField::wheelEvent(QWheelEvent* event) {
    const int steps = wheel_.add(event->angleDelta().y());
    if (steps != 0) {
        emit stepped(steps);
    }
    event->accept();
}

} // namespace wendlethorn::host
