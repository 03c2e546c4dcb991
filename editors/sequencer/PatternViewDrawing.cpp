// The pattern view's drawing: cached layers, sprites, sweeps and the regions they repaint.
#include "editors/sequencer/PatternView.h"

#include "editors/sequencer/EditorColors.h"
#include "editors/sequencer/PatternLayerPainter.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

QRegion PatternView::sweepRegion() const {
    QRegion region;
    const auto g = patternGeometry();
    if (!g || !playing_) {
        return region;
    }
    // Sprites are a few pixels larger than what they show; one more pixel covers rounding.
    const auto add = [&](const QPointF& centre, double extent) {
        const QPointF c = centre + origin_;
        region += QRectF(c.x() - extent - 2, c.y() - extent - 2, 2 * extent + 4, 2 * extent + 4)
                      .toAlignedRect();
    };
    if (cursorNodes) {
        for (std::int64_t i = 0; i < kSlots; ++i) {
            if (const auto n = slotNode(cursorNodes, i)) {
                add(g->nodeCenter(*n / 8, *n % 8), g->haloRadius);
            }
        }
    }
    for (const QPointF& c : sweepDotCenters()) {
        add(c, 3 * g->lineWidth);
    }
    return region;
}

std::optional<std::int64_t> PatternView::slotNode(const std::optional<SweepBlock>& block,
                                                  std::int64_t slot) const {
    const double v = (*block)[slot];
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    const double index = std::trunc(v);
    if (index < 0 || index > 63) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(index);
}

std::vector<QPointF> PatternView::sweepDotCenters() const {
    std::vector<QPointF> dots;
    const auto g = patternGeometry();
    if (!g || !playing_ || !cursorNodes || !cursorEdges || !cursorPhases || !cursorWraps) {
        return dots;
    }
    for (std::int64_t i = 0; i < kSlots; ++i) {
        const auto n = slotNode(cursorNodes, i);
        const auto e = slotNode(cursorEdges, i);
        const double wrap = (*cursorWraps)[i];
        const double phase = (*cursorPhases)[i];
        // A sweep wrapping round a grid edge is not drawn between nodes.
        if (!n || !e || !(wrap < 0.5) || !std::isfinite(phase)) {
            continue;
        }
        const double t = std::clamp(phase, 0.0, 1.0);
        const QPointF from = g->nodeCenter(*n / 8, *n % 8);
        const QPointF to = g->nodeCenter(*e / 8, *e % 8);
        dots.push_back(from + (to - from) * t);
    }
    return dots;
}

void PatternView::updateLayers(QPainter& target, const PatternGeometry& g) {
    const QSizeF size = viewBounds().size();
    const double scale = target.device() != nullptr ? target.device()->devicePixelRatioF() : 1.0;
    bool rebuild = !cacheValid_ || cacheSize_ != size || cacheScale_ != scale ||
                   cacheWalls_ != bypassWalls || cacheConnected_ != cells.has_value() ||
                   linesLayer_.isNull() || nodesLayer_.isNull();
    if (cells) {
        const GridBytes now = cells->copy();
        if (now != cacheCells_) {
            cacheCells_ = now;
            rebuild = true;
        }
    }
    if (!rebuild) {
        return;
    }

    const QSize pixels(static_cast<int>(std::ceil(width() * scale)),
                       static_cast<int>(std::ceil(height() * scale)));
    QImage lines(pixels, QImage::Format_ARGB32_Premultiplied);
    QImage nodes(pixels, QImage::Format_ARGB32_Premultiplied);
    if (lines.isNull() || nodes.isNull()) {
        // Drawn without lines and nodes this time; the next draw tries again.
        linesLayer_ = QImage();
        nodesLayer_ = QImage();
        cacheValid_ = false;
        return;
    }
    const GridBytes* grid = cells ? &cacheCells_ : nullptr;
    for (QImage* layer : {&lines, &nodes}) {
        layer->setDevicePixelRatio(scale);
        layer->fill(Qt::transparent);
        QPainter p(layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.translate(origin_);
        if (layer == &lines) {
            drawLatticeLines(p, g, grid, bypassWalls);
        } else {
            drawNodes(p, g, grid);
        }
    }
    linesLayer_ = std::move(lines);
    nodesLayer_ = std::move(nodes);
    cacheSize_ = size;
    cacheScale_ = scale;
    cacheWalls_ = bypassWalls;
    cacheConnected_ = cells.has_value();
    cacheValid_ = true;
    ++layerRebuilds_;
}

void PatternView::updateSprites(const PatternGeometry& g, double scale) {
    if (spritePitch_ == g.pitch && spriteScale_ == scale && !haloSprite_.isNull()) {
        return;
    }
    // Each sprite is a square of an even number of device pixels centred on its middle, so a
    // centre on a pixel corner lands exactly.
    const auto sprite = [scale](double extent, auto paint) {
        int side = static_cast<int>(std::ceil(2 * extent * scale)) + 2;
        side += side % 2;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            return image;
        }
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const double middle = side / (2 * scale);
        paint(p, QPointF(middle, middle));
        return image;
    };
    const double r = g.haloRadius;
    haloSprite_ = sprite(r, [r](QPainter& p, const QPointF& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, 0.22));
        p.drawEllipse(c, r, r);
    });
    const double ringWidth = std::max(1.5 * g.lineWidth, 2.0);
    ringSprite_ = sprite(r + ringWidth / 2, [r, ringWidth](QPainter& p, const QPointF& c) {
        p.setBrush(withAlpha(selectionColor(), 0.35));
        p.setPen(QPen(withAlpha(selectionColor(), 0.95), ringWidth));
        p.drawEllipse(c, r, r);
    });
    const double d = 1.5 * g.lineWidth;
    dotSprite_ = sprite(2 * d, [d](QPainter& p, const QPointF& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, 0.35));
        p.drawEllipse(c, 2 * d, 2 * d);
        p.setBrush(Qt::white);
        p.drawEllipse(c, d, d);
    });
    spritePitch_ = g.pitch;
    spriteScale_ = scale;
}

void PatternView::drawSprite(QPainter& painter, const QImage& sprite, const QPointF& centre,
                             double scale) const {
    // Whole device pixels: the sprite is copied, never resampled.
    const QPointF corner =
        centre + origin_ - QPointF(sprite.width(), sprite.height()) / (2 * scale);
    painter.drawImage(
        QPointF(std::round(corner.x() * scale) / scale, std::round(corner.y() * scale) / scale),
        sprite);
}

namespace {

// Copies the parts of a cached layer that lie in `exposed`. Compositing a whole view-sized
// layer for a few changed pixels is what a playing pattern would otherwise pay sixty times a
// second (for large images Qt even spreads the copy over worker threads).
void drawLayer(QPainter& painter, const QImage& layer, const QRegion& exposed) {
    if (exposed.isEmpty()) {
        painter.drawImage(QPointF(0, 0), layer);
        return;
    }
    const double scale = layer.devicePixelRatio();
    for (const QRect& r : exposed) {
        painter.drawImage(
            QRectF(r), layer,
            QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale));
    }
}

} // namespace

void PatternView::draw(QPainter& painter, const QRegion& exposed) {
    const auto g = patternGeometry();
    if (!g) {
        return;
    }
    updateLayers(painter, *g);
    // Halos, rings and dots are stamped from pre-drawn sprites: stroking up to 64 antialiased
    // circles on every frame costs far more than copying them.
    const double scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    updateSprites(*g, scale);

    if (playing_ && cursorNodes) {
        for (std::int64_t i = 0; i < kSlots; ++i) {
            if (const auto n = slotNode(cursorNodes, i)) {
                drawSprite(painter, haloSprite_, g->nodeCenter(*n / 8, *n % 8), scale);
            }
        }
    }
    if (editMode) {
        for (const NodeCoord& n : selectedNodes_) {
            drawSprite(painter, ringSprite_, g->nodeCenter(n.row, n.col), scale);
        }
    }
    if (cacheValid_) {
        drawLayer(painter, linesLayer_, exposed);
    }
    for (const QPointF& c : sweepDotCenters()) {
        drawSprite(painter, dotSprite_, c, scale);
    }
    if (cacheValid_) {
        drawLayer(painter, nodesLayer_, exposed);
    }
}

void PatternView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    for (const QRect& r : event->region()) {
        painter.fillRect(r, hostBackgroundColor());
    }
    draw(painter, event->region());
    // The render thread may have moved a sweep since the last sync: a halo or dot that fell
    // outside this paint's region gets its own paint at once instead of staying clipped.
    paintedSweeps_ = sweepRegion();
    const QRegion missed = paintedSweeps_ - event->region();
    if (!missed.isEmpty()) {
        update(missed);
    }
}

} // namespace wendlethorn::editors
