// Instrument editor: knob construction, parameter connection and the knob layout.
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"

#include "editors/common/BottomLeftGeometry.h"
#include "editors/common/HostColors.h"
#include "editors/instrument/AURotaryControl.h"
#include "editors/instrument/KnobsStyleKit.h"
#include "instrument/InstrumentParameters.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace wendlethorn::editors {

namespace {

using ArtworkFunction = QImage (*)(const QRectF&);

// Underlay artwork by knob index.
constexpr std::array<ArtworkFunction, WendlethornInstrumentAUViewControllerMac::kKnobCount>
    kUnderlays = {KnobsStyleKit::imageOfEarth,     KnobsStyleKit::imageOfAir,
                  KnobsStyleKit::imageOfFire,      KnobsStyleKit::imageOfWater,
                  KnobsStyleKit::imageOfAlacrity,  KnobsStyleKit::imageOfBravado,
                  KnobsStyleKit::imageOfChemistry, KnobsStyleKit::imageOfDispersion};

// Knob index by placement position, row by row from the top, left to right: the four knobs
// whose default is 0.5 take the top row (landscape) or the left column (portrait).
constexpr std::array<int, 8> kLandscapeOrder = {4, 5, 6, 7, 0, 1, 2, 3};
constexpr std::array<int, 8> kPortraitOrder = {4, 0, 5, 1, 6, 2, 7, 3};

} // namespace

WendlethornInstrumentAUViewControllerMac::WendlethornInstrumentAUViewControllerMac(QWidget* parent)
    : QWidget(parent) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, hostBackgroundColor());
    setPalette(palette);
    setAutoFillBackground(true);
    buildKnobs();
    connectToAudioUnit();
}

WendlethornInstrumentAUViewControllerMac::~WendlethornInstrumentAUViewControllerMac() {
    // The plug-in outlives its editors (a host may open and close the editor many times) and
    // keeps only a fixed number of observers, so the registration ends with the editor.
    if (audioUnit_ && paramObserverToken) {
        audioUnit_->removeParameterObserver(*paramObserverToken);
    }
}

void WendlethornInstrumentAUViewControllerMac::buildKnobs() {
    for (int k = 0; k < kKnobCount; ++k) {
        auto* knob = new AURotaryControl(QRectF(0, 0, 80, 80), this);
        knob->lowerBound = 0;
        knob->upperBound = 1;
        knob->resetValue = defaultValue(k);
        knob->label.clear();
        // The name the plug-in's parameter list and the LV2 description give this knob.
        const std::string_view name = instrument::kParameters[static_cast<std::size_t>(k)].name;
        knob->setParameterName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        // Directly, without a change callback: none is installed yet.
        knob->setValue(knob->resetValue);
        const ArtworkFunction underlay = kUnderlays[static_cast<std::size_t>(k)];
        knob->underlayImageProvider = [underlay](double w, double h) {
            return underlay(QRectF(0, 0, w, h));
        };
        knob->overlayImageProvider = [](double w, double h) {
            return KnobsStyleKit::imageOfOverlay(QRectF(0, 0, w, h));
        };
        knob->onValueChanged = [editor = QPointer(this), weakKnob = QPointer(knob), k] {
            if (editor.isNull() || weakKnob.isNull() || !editor->audioUnit_) {
                return;
            }
            editor->audioUnit_->setParameterValue(static_cast<std::uint64_t>(k), weakKnob->value());
        };
        knob->refreshLayers();
        allKnobs.push_back(knob);
    }
}

void WendlethornInstrumentAUViewControllerMac::setAudioUnit(
    std::shared_ptr<InstrumentParameterAccess> audioUnit) {
    if (audioUnit_ == audioUnit) {
        connectToAudioUnit();
        return;
    }
    if (audioUnit_ && paramObserverToken) {
        audioUnit_->removeParameterObserver(*paramObserverToken);
    }
    paramObserverToken.reset();
    audioUnit_ = std::move(audioUnit);
    connectToAudioUnit();
}

void WendlethornInstrumentAUViewControllerMac::connectToAudioUnit() {
    if (!audioUnit_ || allKnobs.size() != kKnobCount) {
        return;
    }
    for (int k = 0; k < kKnobCount; ++k) {
        const float value =
            audioUnit_->parameterValue(static_cast<std::uint64_t>(k)).value_or(defaultValue(k));
        allKnobs[static_cast<std::size_t>(k)]->setValue(value);
    }
    if (paramObserverToken) {
        return;
    }
    paramObserverToken = audioUnit_->addParameterObserver(
        [editor = QPointer(this)](std::uint64_t address, float value) {
            // Any thread: only hand the update to the main thread.
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr) {
                return;
            }
            // By the time the update runs, later sets of the same parameter may have overtaken
            // it (a restored state sets every knob to its default and then to its saved value).
            // The knob takes the parameter's value at that moment, not the posted one: a stale
            // value would be written back by the knob's callback, posted again, and chase the
            // current one for ever.
            QMetaObject::invokeMethod(
                app,
                [editor, address, value] {
                    if (editor.isNull() || address >= kKnobCount) {
                        return;
                    }
                    float current = value;
                    if (editor->audioUnit_) {
                        current = editor->audioUnit_->parameterValue(address).value_or(value);
                    }
                    editor->allKnobs[static_cast<std::size_t>(address)]->setValue(current);
                },
                Qt::QueuedConnection);
        });
}

std::array<QRectF, WendlethornInstrumentAUViewControllerMac::kKnobCount>
WendlethornInstrumentAUViewControllerMac::knobFrames(double w, double h, double fixedKnobSize) {
    std::array<QRectF, kKnobCount> frames{};
    if (!(w > 0) || !(h > 0)) {
        return frames;
    }
    const bool landscape = h <= w;
    const int columns = landscape ? 4 : 2;
    const int rows = landscape ? 2 : 4;
    const std::array<int, 8>& order = landscape ? kLandscapeOrder : kPortraitOrder;
    const double cell = std::min(w / columns, h / rows);
    const double s = fixedKnobSize > 0 ? std::min(cell, fixedKnobSize) : 0.72 * cell;
    const double gx = (w - s * columns) / (columns + 1);
    const double gy = (h - s * rows) / (rows + 1);
    for (int i = 0; i < kKnobCount; ++i) {
        const int c = i % columns;
        const int r = i / columns;
        const double x = gx + (s + gx) * c;
        const double y = h - (s + gy + (s + gy) * r);
        frames[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = QRectF(x, y, s, s);
    }
    return frames;
}

void WendlethornInstrumentAUViewControllerMac::layoutKnobs() {
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0 || allKnobs.size() != kKnobCount) {
        return;
    }
    const std::array<QRectF, kKnobCount> frames = knobFrames(w, h, fixedKnobSize);
    for (int k = 0; k < kKnobCount; ++k) {
        // A knob renders its artwork again whenever its size changes.
        allKnobs[static_cast<std::size_t>(k)]->setGeometry(
            widgetRectFromBottomLeft(frames[static_cast<std::size_t>(k)], h));
    }
}

void WendlethornInstrumentAUViewControllerMac::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutKnobs();
}

} // namespace wendlethorn::editors
