// The host window's frames.
#include "host/app/HostLayout.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::host {

TopBarFrames topBarFrames(double width, double height, QSizeF labelSize, QSizeF stepperSize) {
    TopBarFrames f;
    f.topBar = QRectF(0, height - kTopBarHeight, width, kTopBarHeight);
    f.helpButton = QRectF(width - 8 - 56, 8, 56, 28);
    f.presetButton = QRectF(12, 11, 150, 22);

    const double lw = labelSize.width();
    const double lh = labelSize.height();
    const double sw = stepperSize.width();
    const double sh = stepperSize.height();
    // The sum is the group's whole width: 66 is the play button's 56 plus a gap of 10, 48 the
    // field, each 4 a gap. At width 880 with lw 30 and sw 20 it is 172, so x0 is 354.
    const double x0 = (width - (lw + 66 + 4 + 48 + 4 + sw)) / 2;
    f.playButton = QRectF(x0, 8, 56, 28);
    f.tempoLabel = QRectF(x0 + 66, (kTopBarHeight - lh) / 2, lw, lh);
    f.tempoField = QRectF(x0 + 66 + lw + 4, 11, 48, 22);
    // 52 is the field's 48 plus the gap of 4 counted in x0.
    f.tempoStepper = QRectF(f.tempoField.x() + 52, (kTopBarHeight - sh) / 2, sw, sh);
    return f;
}

ContentFrames contentFrames(double width, double height) {
    ContentFrames f;
    const double cw = width;
    const double ch = height - kTopBarHeight;
    const double m = std::min(cw, ch);
    // Rounded down to whole units: 880 x 604 leaves ch 560, so knob is 93, margin 16 and side 234.
    f.knob = std::floor(m / 6);
    f.margin = std::floor(m * 0.03);
    const double side = 2 * f.knob + 3 * f.margin;
    if (ch <= cw) {
        f.sequencerContainer = QRectF(0, 0, cw - side, ch);
        f.instrumentEditor = QRectF(cw - side, 0, side, ch);
    } else {
        // With y up, the sequencer starts at side to clear the strip at 0.
        f.sequencerContainer = QRectF(0, side, cw, ch - side);
        f.instrumentEditor = QRectF(0, 0, cw, side);
    }
    return f;
}

} // namespace wendlethorn::host
