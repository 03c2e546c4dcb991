// Placement of a help page's column inside its scrolling document.
#include "host/help/FlippedContentView.h"

#include <algorithm>

namespace wendlethorn::host {

// Lays the stack out again whenever the document is resized or given a new stack; the document's
// own height is left to others.
FlippedContentView::FlippedContentView(QWidget* parent) : QWidget(parent) {}

void FlippedContentView::setStack(QWidget* stack, int maxStackWidth) {
    stack_ = stack;
    maxStackWidth_ = maxStackWidth;
    if (stack_ != nullptr) {
        stack_->setParent(this);
        layoutStack();
    }
}

void FlippedContentView::layoutStack() {
    if (stack_ == nullptr) {
        return;
    }
    // At width 480 the insets decide: 480 - 56 = 424, placed at x 28. At 600 a maximum of 464
    // wins, at x 68. Below 56 the width is held at 0.
    const int w = std::max(0, std::min(width() - 2 * kSideInset, maxStackWidth_));
    const int h =
        stack_->hasHeightForWidth() ? stack_->heightForWidth(w) : stack_->sizeHint().height();
    stack_->setGeometry((width() - w) / 2, kStackTop, w, std::max(0, h));
}

void FlippedContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutStack();
}

} // namespace wendlethorn::host
