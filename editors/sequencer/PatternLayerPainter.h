// Draws the pattern view's two cached pictures: the lattice lines and the nodes with their
// labels and command markers. Main thread (called while the view rebuilds its layers).
#pragma once

#include "editors/sequencer/EngineBlocks.h"
#include "editors/sequencer/PatternGeometry.h"

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QString>

namespace wendlethorn::editors {

// The note name shown on a node: pitch class and octave, MIDI 60 is "C4", 0 is "C-1".
[[nodiscard]] QString noteLabel(int note);

// The label of the node at (row, col) of `cells`: its note, or 48 + row while the note is unset.
[[nodiscard]] QString nodeLabel(const GridBytes& cells, std::int64_t row, std::int64_t col);

// Rows (top first) then columns (left first), each joining neighbouring non-bypassed nodes;
// in wall mode only direct neighbours are joined. Without `cells` no node is bypassed.
void drawLatticeLines(QPainter& painter, const PatternGeometry& g, const GridBytes* cells,
                      bool walls);

// Every non-bypassed node, top row first: disc, outline, and (with `cells`) label and markers.
void drawNodes(QPainter& painter, const PatternGeometry& g, const GridBytes* cells);

// The direction command glyph of `code` (1-8; others draw nothing) centred on `centre`, with
// glyph size `s`.
void drawDirectionGlyph(QPainter& painter, int code, const QPointF& centre, double s,
                        const QColor& colour);

// Text in the system font, semibold, at a size in points, its box centred on `centre`.
void drawCenteredText(QPainter& painter, const QString& text, const QPointF& centre, double size,
                      const QColor& colour);

} // namespace wendlethorn::editors
