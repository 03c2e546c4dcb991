// The knob caption: sizing, placement and drawing.
#include "editors/instrument/KnobCaption.h"

#include "editors/instrument/KnobsStyleKit.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

// Keeps the plate sized to its text: setText measures and resizes, placeUnder then positions the
// plate by that size, so the text must be set first, and paintEvent draws it.
KnobCaption::KnobCaption(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void KnobCaption::setText(const QString& text) {
    if (text == text_ && !size().isEmpty()) {
        return;
    }
    text_ = text;
    const QSizeF plate = KnobsStyleKit::captionSize(text_);
    resize(static_cast<int>(std::ceil(plate.width())), static_cast<int>(std::ceil(plate.height())));
    update();
}

void KnobCaption::placeUnder(const QRect& knob) {
    const QWidget* parent = parentWidget();
    int x = knob.x() + (knob.width() - width()) / 2;
    // With a knob at y 100 and 80 high, an 18 high plate goes to 171, half above the edge at 180.
    int y = knob.y() + knob.height() - height() / 2;
    if (parent != nullptr) {
        // The outer max wins, so a plate wider than the parent starts at 0.
        x = std::max(0, std::min(x, parent->width() - width()));
        y = std::max(0, std::min(y, parent->height() - height()));
    }
    move(x, y);
}

void KnobCaption::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    KnobsStyleKit::drawCaption(painter, QRectF(rect()), text_);
}

} // namespace wendlethorn::editors
