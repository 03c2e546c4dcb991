// Content view that hands every resize to its owner's layout.
#include "host/help/AutoLayoutBlockerView.h"

namespace wendlethorn::host {

AutoLayoutBlockerView::AutoLayoutBlockerView(QWidget* parent) : QWidget(parent) {}

QSize AutoLayoutBlockerView::sizeHint() const {
    return {0, 0};
}

QSize AutoLayoutBlockerView::minimumSizeHint() const {
    return {0, 0};
}

void AutoLayoutBlockerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (onResize) {
        onResize();
    }
}

} // namespace wendlethorn::host
