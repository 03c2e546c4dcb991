// The small name-and-value plate a knob shows while it is pointed at or turned.
#pragma once

#include <QString>
#include <QWidget>

namespace wendlethorn::editors {

// Draws its text on a plate in the knob artwork's style (KnobsStyleKit). It lets every mouse
// event through to the widgets below, so it never takes the hover away from its knob.
// Main thread only.
class KnobCaption : public QWidget {
    Q_OBJECT

public:
    explicit KnobCaption(QWidget* parent);

    [[nodiscard]] const QString& text() const { return text_; }
    // Sets the text and resizes the plate to fit it.
    void setText(const QString& text);

    // Centres the plate horizontally on `knob` (a rectangle in the parent's coordinates) and
    // lets it straddle the knob's bottom edge, where the knob's scale leaves a gap; kept inside
    // the parent.
    void placeUnder(const QRect& knob);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace wendlethorn::editors
