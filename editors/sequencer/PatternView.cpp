// The pattern view's state: construction, engine sync and geometry.
#include "editors/sequencer/PatternView.h"

#include <QResizeEvent>

#include <algorithm>
#include <bit>
#include <cmath>

namespace wendlethorn::editors {

namespace {

// Values compare by their bits, so a non-finite value in a block does not count as a change
// on every tick.
bool sameValue(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void syncBlock(const SweepBlock& block, std::array<double, PatternView::kSlots>& last,
               bool& changed) {
    for (std::int64_t i = 0; i < PatternView::kSlots; ++i) {
        const double v = block[i];
        auto& copy = last[static_cast<std::size_t>(i)];
        if (!sameValue(v, copy)) {
            copy = v;
            changed = true;
        }
    }
}

QSize enclosingSize(const QPointF& origin, const QSizeF& size) {
    return {static_cast<int>(std::ceil(origin.x() + size.width())),
            static_cast<int>(std::ceil(origin.y() + size.height()))};
}

} // namespace

PatternView::PatternView(QWidget* parent) : QWidget(parent), longPressTimer_(new QTimer(this)) {
    // The view paints its own background, so a moving sweep repaints only the view's changed
    // pixels and not the editor and panels behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    lastNodes_.fill(-1.0);
    lastEdges_.fill(-1.0);
    longPressTimer_->setSingleShot(true);
    longPressTimer_->setInterval(kLongPressMilliseconds);
    connect(longPressTimer_, &QTimer::timeout, this, &PatternView::longPressFired);
}

// Engine sync.
void PatternView::syncFromEngine(bool isPlaying) {
    bool changed = isPlaying != playing_;
    if (cells) {
        const GridBytes now = cells->copy();
        if (now != lastCells_) {
            lastCells_ = now;
            if (onCellsChanged) {
                onCellsChanged();
            }
            changed = true;
        }
    }
    bool moved = false;
    if (cursorNodes && cursorEdges) {
        syncBlock(*cursorNodes, lastNodes_, moved);
        syncBlock(*cursorEdges, lastEdges_, moved);
    }
    if (cursorPhases) {
        syncBlock(*cursorPhases, lastPhases_, moved);
    }
    if (cursorWraps) {
        syncBlock(*cursorWraps, lastWraps_, moved);
    }
    playing_ = isPlaying;
    if (changed) {
        update();
        return;
    }
    if (moved) {
        // Only the sprites that moved by a device pixel or more are repainted, each in its old
        // and its new place; a sweep still on the same pixels costs no paint. The paint happens
        // now, inside this tick: a frame of a playing pattern is then one pass of the event
        // loop, not a second one for a posted update.
        const double scale = devicePixelRatioF();
        const QRegion dirty = sweepChange(painted_, sweepPlacement(scale), scale);
        if (!dirty.isEmpty()) {
            repaint(dirty);
        }
    }
}

// Geometry.
void PatternView::setFrame(const QRectF& frame) {
    const double left = std::floor(frame.left());
    const double top = std::floor(frame.top());
    size_ = QSizeF(std::max(frame.width(), 0.0), std::max(frame.height(), 0.0));
    origin_ = QPointF(frame.left() - left, frame.top() - top);
    exactFrame_ = true;
    setGeometry(QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
                      enclosingSize(origin_, size_)));
}

QRectF PatternView::frame() const {
    if (exactFrame_) {
        return {QPointF(pos()) + origin_, size_};
    }
    return QRectF(geometry());
}

QRectF PatternView::viewBounds() const {
    return {QPointF(0, 0), exactFrame_ ? size_ : QSizeF(size())};
}

void PatternView::resizeEvent(QResizeEvent* event) {
    // A size given from outside (a layout, a plain resize) replaces the exact frame.
    if (exactFrame_ && event->size() != enclosingSize(origin_, size_)) {
        exactFrame_ = false;
        origin_ = QPointF();
    }
    QWidget::resizeEvent(event);
}

std::optional<PatternGeometry> PatternView::patternGeometry() const {
    return PatternGeometry::forBounds(viewBounds());
}

std::optional<QRectF> PatternView::gridRect() const {
    const auto g = patternGeometry();
    if (!g) {
        return std::nullopt;
    }
    return g->gridRect();
}

std::optional<QPointF> PatternView::nodeCenter(std::int64_t row, std::int64_t col) const {
    const auto g = patternGeometry();
    if (!g) {
        return std::nullopt;
    }
    return g->nodeCenter(row, col);
}

std::optional<NodeCoord> PatternView::nodeAt(const QPointF& point) const {
    const auto g = patternGeometry();
    if (!g) {
        return std::nullopt;
    }
    return g->nodeAt(point);
}

} // namespace wendlethorn::editors
