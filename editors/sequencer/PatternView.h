// The interactive picture of the 8x8 node grid: nodes, lattice lines, moving sweeps and the
// selection; clicks become toggle, edit and selection requests.
#pragma once

#include "editors/sequencer/EngineBlocks.h"
#include "editors/sequencer/PatternGeometry.h"

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace wendlethorn::editors {

using sequencer::NodeCoord;

// The view never changes the grid: it reports requests through its callbacks and the editor
// applies them to the engine. It reads the engine's grid bytes and sweep snapshot blocks
// directly (not owned) and redraws when syncFromEngine sees them change.
//
// Toggle mode (editMode false): a click released on the pressed node toggles it; holding it for
// kLongPressSeconds or a right click asks for the node editor. Selection mode (editMode true):
// presses and drags build the selection. View coordinates have y growing downwards.
//
// The frame may be fractional: setFrame() keeps it exactly and places the widget on the
// enclosing whole pixels, and all geometry is computed in the exact frame's own coordinates.
// Main thread only.
class PatternView : public QWidget {
    Q_OBJECT

public:
    using NodeCallback = std::function<void(std::int64_t row, std::int64_t col)>;
    using SelectionCallback = std::function<void(const std::vector<NodeCoord>& nodes)>;
    using Callback = std::function<void()>;

    static constexpr int kLongPressMilliseconds = 450;
    static constexpr std::int64_t kSlots = sequencer::kMaxCursors;

    explicit PatternView(QWidget* parent = nullptr);

    // Set by the editor.
    std::optional<GridBlock> cells;
    NodeCallback onToggle;
    NodeCallback onEnterEditRequest;
    SelectionCallback onSelectionChange;
    Callback onCellsChanged;
    std::optional<SweepBlock> cursorNodes;
    std::optional<SweepBlock> cursorEdges;
    std::optional<SweepBlock> cursorPhases;
    std::optional<SweepBlock> cursorWraps;
    bool editMode = false;
    bool bypassWalls = false;
    bool modifySelection = true;

    // Selection (read-only outside; change it through the operations below)
    [[nodiscard]] const std::vector<NodeCoord>& selectedNodes() const noexcept {
        return selectedNodes_;
    }
    [[nodiscard]] const std::set<std::int64_t>& selectedSet() const noexcept {
        return selectedSet_;
    }
    [[nodiscard]] bool playing() const noexcept { return playing_; }

    // Once per editor tick: compares the engine's blocks with the last copies and asks for a
    // redraw when anything (or the play state) changed; reports grid changes to onCellsChanged.
    void syncFromEngine(bool isPlaying);

    void setSelection(std::vector<NodeCoord> nodes);
    void selectOnly(std::int64_t row, std::int64_t col);
    void toggleInSelection(std::int64_t row, std::int64_t col);
    void addToSelection(std::int64_t row, std::int64_t col);
    // Empties the selection without calling onSelectionChange (the editor leaving selection
    // mode); the caller asks for the redraw.
    void clearSelectionSilently();

    // Geometry in view coordinates; none while the view is too small to show a grid.
    [[nodiscard]] std::optional<QRectF> gridRect() const;
    [[nodiscard]] std::optional<QPointF> nodeCenter(std::int64_t row, std::int64_t col) const;
    [[nodiscard]] std::optional<NodeCoord> nodeAt(const QPointF& point) const;
    [[nodiscard]] std::optional<PatternGeometry> patternGeometry() const;

    // The exact frame in the parent's coordinates, and the bounds it gives in view coordinates.
    void setFrame(const QRectF& frame);
    [[nodiscard]] QRectF frame() const;
    [[nodiscard]] QRectF viewBounds() const;
    // Where view coordinates lie in widget pixels (the fraction setFrame rounded away).
    [[nodiscard]] QPointF viewOrigin() const noexcept { return origin_; }

    // One whole draw into `painter`, whose coordinates are this widget's: layers, halos, rings,
    // lines, sweeps, nodes.
    // `exposed` limits the work to the pixels that need it (widget coordinates); empty means
    // the whole view.
    void draw(QPainter& painter, const QRegion& exposed = QRegion());
    // Centres of the sweep dots the next draw shows, in view coordinates.
    [[nodiscard]] std::vector<QPointF> sweepDotCenters() const;
    // Forces the next draw to rebuild the cached layers.
    void invalidateLayers() noexcept { cacheValid_ = false; }

    // The copies syncFromEngine compares against.
    [[nodiscard]] const std::array<double, kSlots>& lastNodes() const noexcept {
        return lastNodes_;
    }
    [[nodiscard]] const std::array<double, kSlots>& lastPhases() const noexcept {
        return lastPhases_;
    }
    [[nodiscard]] const QTimer& longPressTimer() const noexcept { return *longPressTimer_; }
    [[nodiscard]] std::optional<NodeCoord> mouseDownNode() const noexcept { return mouseDownNode_; }
    // How many times the cached layers were drawn (they should be rebuilt only on change).
    [[nodiscard]] std::int64_t layerRebuildCount() const noexcept { return layerRebuilds_; }

    // Where the sweeps' sprites lie: per slot the top-left device pixel of its play halo and of
    // its dot, none where the slot shows none. Sprites land on whole device pixels, so two
    // placements that compare equal look the same.
    struct SweepPlacement {
        std::array<std::optional<QPoint>, kSlots> halos{};
        std::array<std::optional<QPoint>, kSlots> dots{};
        friend bool operator==(const SweepPlacement&, const SweepPlacement&) = default;
    };
    // The placement the engine's blocks give now, at `scale` device pixels per point.
    [[nodiscard]] SweepPlacement sweepPlacement(double scale) const;
    // The placement the last paint drew.
    [[nodiscard]] const SweepPlacement& paintedPlacement() const noexcept { return painted_; }
    // What the screen needs repainted to go from placement `from` to `to`, in widget pixels:
    // the old and the new place of each sprite that moved, nothing for the others.
    [[nodiscard]] QRegion sweepChange(const SweepPlacement& from, const SweepPlacement& to,
                                      double scale) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void longPressFired();
    void notifySelection();
    void updateLayers(QPainter& target, const PatternGeometry& g);
    void updateSprites(const PatternGeometry& g, double scale);
    [[nodiscard]] std::optional<std::int64_t> slotNode(const std::optional<SweepBlock>& block,
                                                       std::int64_t slot) const;
    [[nodiscard]] std::optional<QPointF> dotCentre(const PatternGeometry& g,
                                                   std::int64_t slot) const;
    // The top-left device pixel of a sprite `side` device pixels wide centred on `centre`
    // (view coordinates), and the widget pixels it covers.
    [[nodiscard]] QPoint spriteCorner(const QPointF& centre, int side, double scale) const;
    [[nodiscard]] static QRect spriteRect(const std::optional<QPoint>& corner, int side,
                                          double scale);
    [[nodiscard]] QPointF toView(const QPointF& widgetPoint) const noexcept {
        return widgetPoint - origin_;
    }

    std::vector<NodeCoord> selectedNodes_;
    std::set<std::int64_t> selectedSet_;
    std::set<std::int64_t> gestureVisited_;
    bool playing_ = false;
    GridBytes lastCells_{};
    std::array<double, kSlots> lastNodes_{};
    std::array<double, kSlots> lastEdges_{};
    std::array<double, kSlots> lastPhases_{};
    std::array<double, kSlots> lastWraps_{};
    QTimer* longPressTimer_;
    std::optional<NodeCoord> mouseDownNode_;
    bool selectionDragging_ = false;
    QImage linesLayer_;
    QImage nodesLayer_;
    GridBytes cacheCells_{};
    QSizeF cacheSize_;
    double cacheScale_ = 0;
    bool cacheWalls_ = false;
    // Whether the layers show the grid bytes: connecting or disconnecting them redraws the layers.
    bool cacheConnected_ = false;
    bool cacheValid_ = false;
    std::int64_t layerRebuilds_ = 0;
    // A play halo, a selection ring and a sweep dot, drawn once per pitch and pixel ratio.
    QImage haloSprite_;
    QImage ringSprite_;
    QImage dotSprite_;
    double spritePitch_ = 0;
    double spriteScale_ = 0;
    // The halos and dots as the last draw and the last paint drew them.
    SweepPlacement drawn_;
    SweepPlacement painted_;

    // The exact frame: its size, and where its origin lies inside the widget (0 <= x, y < 1).
    QSizeF size_;
    QPointF origin_;
    bool exactFrame_ = false;
};

} // namespace wendlethorn::editors
