// Document height that follows the stack's bottom edge.
#include "host/help/DocumentSizer.h"

#include <QEvent>
#include <QTimer>

#include <cmath>

namespace wendlethorn::host {

// Filters the stack's resize and move events to refit the document's height, with one deferred run
// for the first layout.
DocumentSizer::DocumentSizer(QWidget* documentView, QWidget* stackView, double pad)
    : QObject(documentView), document(documentView), stack(stackView), bottomPad(pad) {
    if (stackView != nullptr) {
        stackView->installEventFilter(this);
    }
    QTimer::singleShot(0, this, [this] { resizeDocument(); });
}

void DocumentSizer::resizeDocument() {
    if (document.isNull() || stack.isNull()) {
        return;
    }
    // QRect::bottom is top + height - 1, hence the 1: a stack at 24, 100 high, has bottom 123, and
    // with a pad of 32 the document becomes 156 high.
    const double wanted = stack->geometry().bottom() + 1 + bottomPad;
    if (std::abs(document->height() - wanted) > 0.5) {
        document->resize(document->width(), static_cast<int>(std::lround(wanted)));
    }
}

bool DocumentSizer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stack && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        resizeDocument();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace wendlethorn::host
