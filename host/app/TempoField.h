// The top bar's tempo field: a whole number of beats per minute, typed (a typed decimal is
// rounded when it is committed) or stepped with the Up and Down keys and the mouse wheel.
#pragma once

#include "host/app/WheelSteps.h"

#include <QLineEdit>

#include <optional>

namespace wendlethorn::host {

// Main thread only. The field only reads and steps: the owner commits the typed tempo and
// shows the tempo in force.
class TempoField : public QLineEdit {
    Q_OBJECT

public:
    explicit TempoField(QWidget* parent = nullptr);

    // The number typed (digits with at most one decimal point or comma, which reads as a
    // point), in BPM; none for an empty field or a lone separator.
    [[nodiscard]] std::optional<double> typedTempo() const;

signals:
    // The Up or Down key, or the wheel turned over the field: whole steps, positive up.
    void stepped(int steps);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    WheelSteps wheel_;
};

} // namespace wendlethorn::host
