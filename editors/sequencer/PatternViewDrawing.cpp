// The pattern view's drawing: cached layers, sprites, sweeps and the regions they repaint.
#include "editors/sequencer/PatternView.h"

#include "editors/sequencer/EditorColors.h"
#include "editors/sequencer/PatternLayerPainter.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

namespace {

// Each sprite is a square of an even number of device pixels centred on its middle, so a
// centre on a pixel corner lands exactly. `extent` is the drawing's radius in points.
int spriteSide(double extent, double scale) {
    int side = static_cast<int>(std::ceil(2 * extent * scale)) + 2;
    side += side % 2;
    return side;
}

double ringWidth(const PatternGeometry& g) {
    return std::max(1.5 * g.lineWidth, 2.0);
}

// The dot's inner radius; its glow reaches twice as far.
double dotRadius(const PatternGeometry& g) {
    return 1.5 * g.lineWidth;
}

int haloSide(const PatternGeometry& g, double scale) {
    return spriteSide(g.haloRadius, scale);
}

int dotSide(const PatternGeometry& g, double scale) {
    return spriteSide(2 * dotRadius(g), scale);
}

} // namespace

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

std::optional<QPointF> PatternView::dotCentre(const PatternGeometry& g, std::int64_t slot) const {
    const auto n = slotNode(cursorNodes, slot);
    const auto e = slotNode(cursorEdges, slot);
    const double wrap = (*cursorWraps)[slot];
    const double phase = (*cursorPhases)[slot];
    // A sweep wrapping round a grid edge is not drawn between nodes.
    if (!n || !e || !(wrap < 0.5) || !std::isfinite(phase)) {
        return std::nullopt;
    }
    const double t = std::clamp(phase, 0.0, 1.0);
    const QPointF from = g.nodeCenter(*n / 8, *n % 8);
    const QPointF to = g.nodeCenter(*e / 8, *e % 8);
    return from + (to - from) * t;
}

std::vector<QPointF> PatternView::sweepDotCenters() const {
    std::vector<QPointF> dots;
    const auto g = patternGeometry();
    if (!g || !playing_ || !cursorNodes || !cursorEdges || !cursorPhases || !cursorWraps) {
        return dots;
    }
    for (std::int64_t i = 0; i < kSlots; ++i) {
        if (const auto c = dotCentre(*g, i)) {
            dots.push_back(*c);
        }
    }
    return dots;
}

QPoint PatternView::spriteCorner(const QPointF& centre, int side, double scale) const {
    // Whole device pixels: the sprite is copied, never resampled.
    const QPointF corner = (centre + origin_) * scale - QPointF(side, side) / 2;
    return {static_cast<int>(std::round(corner.x())), static_cast<int>(std::round(corner.y()))};
}

QRect PatternView::spriteRect(const std::optional<QPoint>& corner, int side, double scale) {
    if (!corner) {
        return {};
    }
    return QRectF(QPointF(*corner) / scale, QSizeF(side, side) / scale).toAlignedRect();
}

PatternView::SweepPlacement PatternView::sweepPlacement(double scale) const {
    SweepPlacement placement;
    const auto g = patternGeometry();
    if (!g || !playing_) {
        return placement;
    }
    const int halo = haloSide(*g, scale);
    const int dot = dotSide(*g, scale);
    const bool dots = cursorNodes && cursorEdges && cursorPhases && cursorWraps;
    for (std::int64_t i = 0; i < kSlots; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (cursorNodes) {
            if (const auto n = slotNode(cursorNodes, i)) {
                placement.halos[slot] = spriteCorner(g->nodeCenter(*n / 8, *n % 8), halo, scale);
            }
        }
        if (dots) {
            if (const auto c = dotCentre(*g, i)) {
                placement.dots[slot] = spriteCorner(*c, dot, scale);
            }
        }
    }
    return placement;
}

QRegion PatternView::sweepChange(const SweepPlacement& from, const SweepPlacement& to,
                                 double scale) const {
    QRegion region;
    const auto g = patternGeometry();
    if (!g) {
        return region;
    }
    const int halo = haloSide(*g, scale);
    const int dot = dotSide(*g, scale);
    for (std::size_t i = 0; i < from.halos.size(); ++i) {
        if (from.halos[i] != to.halos[i]) {
            // A halo jumps from node to node: two places apart.
            region += spriteRect(from.halos[i], halo, scale);
            region += spriteRect(to.halos[i], halo, scale);
        }
        if (from.dots[i] != to.dots[i]) {
            // A dot moves a few pixels per frame: one rectangle over both places.
            region += spriteRect(from.dots[i], dot, scale) | spriteRect(to.dots[i], dot, scale);
        }
    }
    return region;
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
    const auto sprite = [scale](double extent, auto paint) {
        const int side = spriteSide(extent, scale);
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
    const double ring = ringWidth(g);
    ringSprite_ = sprite(r + ring / 2, [r, ring](QPainter& p, const QPointF& c) {
        p.setBrush(withAlpha(selectionColor(), 0.35));
        p.setPen(QPen(withAlpha(selectionColor(), 0.95), ring));
        p.drawEllipse(c, r, r);
    });
    const double d = dotRadius(g);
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

namespace {

// Copies the part of a cached layer that lies in `area` (widget pixels), or all of it.
// Compositing a whole view-sized layer for a few changed pixels is what a playing pattern would
// otherwise pay sixty times a second (for large images Qt even spreads the copy over worker
// threads).
void drawLayer(QPainter& painter, const QImage& layer, const std::optional<QRect>& area) {
    if (!area) {
        painter.drawImage(QPointF(0, 0), layer);
        return;
    }
    const double scale = layer.devicePixelRatio();
    const QRect& r = *area;
    painter.drawImage(QRectF(r), layer,
                      QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale));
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
    // One reading of the sweep blocks for the whole draw, so halos and dots agree.
    drawn_ = sweepPlacement(scale);

    // Everything that reaches into `area` (widget pixels; none: the whole view), in drawing
    // order. A sprite outside it would only be clipped away.
    const auto drawArea = [&](const std::optional<QRect>& area) {
        const auto stamp = [&](const QImage& sprite, const std::optional<QPoint>& corner) {
            if (!corner || sprite.isNull()) {
                return;
            }
            if (area && !area->intersects(spriteRect(corner, sprite.width(), scale))) {
                return;
            }
            painter.drawImage(QPointF(*corner) / scale, sprite);
        };
        for (const auto& halo : drawn_.halos) {
            stamp(haloSprite_, halo);
        }
        if (editMode) {
            for (const NodeCoord& n : selectedNodes_) {
                stamp(ringSprite_,
                      spriteCorner(g->nodeCenter(n.row, n.col), ringSprite_.width(), scale));
            }
        }
        if (cacheValid_) {
            drawLayer(painter, linesLayer_, area);
        }
        for (const auto& dot : drawn_.dots) {
            stamp(dotSprite_, dot);
        }
        if (cacheValid_) {
            drawLayer(painter, nodesLayer_, area);
        }
    };

    if (exposed.isEmpty()) {
        drawArea(std::nullopt);
        return;
    }
    // One rectangle at a time under a rectangular clip: clipping each stamp to a region of many
    // rectangles costs more than the stamps themselves.
    painter.save();
    for (const QRect& r : exposed) {
        painter.setClipRect(r);
        drawArea(r);
    }
    painter.restore();
}

void PatternView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    for (const QRect& r : event->region()) {
        painter.fillRect(r, hostBackgroundColor());
    }
    draw(painter, event->region());
    // Outside this paint's region the screen still shows the sprites of the last paint. Where
    // this draw placed them elsewhere (the render thread moved a sweep since the last sync, or
    // the region came from elsewhere), their old and new places get a paint of their own.
    const double scale = devicePixelRatioF();
    const QRegion missed = sweepChange(painted_, drawn_, scale) - event->region();
    painted_ = drawn_;
    if (!missed.isEmpty()) {
        update(missed);
    }
}

} // namespace wendlethorn::editors
