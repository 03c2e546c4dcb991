// Scale fill panel controls and actions.
#include "editors/sequencer/ScaleFillViewMac.h"

#include "editors/sequencer/PanelTexts.h"
#include "sequencer/Scale.h"

namespace wendlethorn::editors {

namespace {

// Lets the user choose a scale, root, octave and direction, and hands the choices to a callback as
// numbers. The popups are filled from the sequencer's own lists, so an item's position is the
// number reported for it, except for the octave, which is shifted by one. Both apply buttons go
// through report, which reads the popups at the moment of the click; no copy of the choices is
// kept here.
QStringList scaleNames() {
    QStringList names;
    for (const sequencer::Scale& scale : sequencer::scales()) {
        names << QString::fromStdString(scale.name);
    }
    return names;
}

// The order must stay that of the sequencer's names, because the popup index is passed on as the
// direction.
QStringList fillDirectionTitles() {
    QStringList names;
    for (const char* name : sequencer::fillDirectionNames()) {
        names << QString::fromLatin1(name);
    }
    return names;
}

} // namespace

ScaleFillViewMac::ScaleFillViewMac(QWidget* parent)
    : FloatingPanel(kWidth, kHeight, parent), titleLabel(makeLabel(QStringLiteral("FILL NOTES"))),
      scaleRowLabel(makeLabel(QStringLiteral("SCALE"))), scalePopup(makePopup(scaleNames())),
      rootRowLabel(makeLabel(QStringLiteral("ROOT"))), rootPopup(makePopup(pitchClassNames())),
      octavePopup(makePopup(octaveNames())),
      directionRowLabel(makeLabel(QStringLiteral("DIRECTION"))),
      directionPopup(makePopup(fillDirectionTitles())), closeButton(makeButton(kCloseTitle, false)),
      applySelectedButton(makeButton(QStringLiteral("Apply to Selected"))),
      applyButton(makeButton(QStringLiteral("Apply"))) {
    octavePopup->setCurrentIndex(4); // octave 3
    applySelectedButton->setEnabled(false);
    connect(applyButton, &QPushButton::clicked, this, &ScaleFillViewMac::applyTapped);
    connect(applySelectedButton, &QPushButton::clicked, this,
            &ScaleFillViewMac::applySelectedTapped);
    connect(closeButton, &QPushButton::clicked, this, &ScaleFillViewMac::closeTapped);
    watchControls();
    // Runs after the initializer list has created the controls, since it positions each of them.
    layoutControls();
}

void ScaleFillViewMac::layoutControls() {
    const double w = width();
    // The root and octave popups share the space right of the labels: 92 on the left, a gap of 6
    // and a margin of 12 make 110. At width 280 each gets 85, so they span 92 to 177 and 183 to
    // 268.
    const double half = (w - 110) / 2;
    place(titleLabel, 12, 8, w - 56, 14);
    place(closeButton, w - 38, 6, 28, 20);
    place(scaleRowLabel, 12, 33, 80, 14);
    place(scalePopup, 92, 30, w - 104, 22);
    place(rootRowLabel, 12, 65, 80, 14);
    place(rootPopup, 92, 62, half, 22);
    place(octavePopup, 98 + half, 62, half, 22);
    place(directionRowLabel, 12, 97, 80, 14);
    place(directionPopup, 92, 94, w - 104, 22);
    place(applyButton, w - 88, 126, 76, 22);
    place(applySelectedButton, w - 230, 126, 136, 22);
}

// The octave list starts at -1, so its index is lowered by one: the initial item 4 is reported as
// octave 3. With no callback set, nothing happens.
void ScaleFillViewMac::report(const ApplyCallback& callback) const {
    if (callback) {
        callback(scalePopup->currentIndex(), rootPopup->currentIndex(),
                 octavePopup->currentIndex() - 1, directionPopup->currentIndex());
    }
}

void ScaleFillViewMac::applyTapped() {
    report(onApply);
}

void ScaleFillViewMac::applySelectedTapped() {
    // Disabled buttons send no clicks; this guards calls made from code as well.
    if (applySelectedButton->isEnabled()) {
        report(onApplySelected);
    }
}

void ScaleFillViewMac::closeTapped() {
    if (onClose) {
        onClose();
    }
}

} // namespace wendlethorn::editors
