// Frames of the host window's top bar and content area, with the origin at the bottom left
// (y up) as the window lays itself out; BottomLeftGeometry.h turns them into Qt geometries.
#pragma once

#include <QRectF>
#include <QSizeF>

namespace wendlethorn::host {

inline constexpr double kTopBarHeight = 44;

// The top bar in root-view coordinates; its controls in the top bar's own coordinates.
struct TopBarFrames {
    QRectF topBar;
    QRectF helpButton;
    QRectF presetButton;
    QRectF playButton;
    QRectF tempoLabel;
    QRectF tempoField;
    QRectF tempoStepper;
};

// For a root view of width x height, with the label's and the stepper's natural sizes: the
// help button at the right, the preset button at the left, and play, label, field and stepper
// as one group centred on the bar.
[[nodiscard]] TopBarFrames topBarFrames(double width, double height, QSizeF labelSize,
                                        QSizeF stepperSize);

// The area below the top bar: the sequencer container and the instrument strip, two knobs
// thick, as a column on the right when the area is at least as wide as it is tall and as a row
// along the bottom otherwise. Root-view coordinates.
struct ContentFrames {
    double knob = 0;
    double margin = 0;
    QRectF sequencerContainer;
    QRectF instrumentEditor;
};

[[nodiscard]] ContentFrames contentFrames(double width, double height);

} // namespace wendlethorn::host
