// A knob turned with the mouse reaches the instrument and changes its sound: Bravado narrows
// the voice's band-pass filter around the note, so the note's upper harmonics fall away
// relative to its fundamental.
#include "editors/instrument/AURotaryControl.h"
#include "editors/instrument/ParameterTreeAccess.h"
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::editors;
using namespace wendlethorn::plugin;
using instrument::WendlethornInstrumentAudioUnit;

namespace {

constexpr double kRate = 48000.0;
constexpr AUAudioFrameCount kBlock = 256;

// Amplitude of one frequency in a signal (a single DFT bin with a Hann window).
double magnitudeAt(const std::vector<float>& x, double hz) {
    double re = 0.0, im = 0.0;
    const auto n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
    }
    return std::hypot(re, im);
}

// Holds a quiet A2 (110 Hz; quiet so that the soft clip after the filter's resonant gain stays
// linear) on a fresh allocation and measures 0.5 s of the left channel after the attack: the
// ratio of the 5th harmonic to the fundamental, in dB.
double harmonicRatioDb(WendlethornInstrumentAudioUnit& unit) {
    unit.deallocateRenderResources();
    EXPECT_TRUE(unit.allocateRenderResources().ok());
    const AURenderBlock render = unit.renderBlock();
    std::vector<float> left(kBlock), right(kBlock), kept;
    for (int i = 0; i < 200; ++i) {
        std::array<AudioBuffer, 2> buffers{AudioBuffer{1, kBlock * 4, left.data()},
                                           AudioBuffer{1, kBlock * 4, right.data()}};
        AudioBufferList list{buffers};
        const std::array noteOn{AURenderEvent::midiEvent(0, 0, 0x90, 45, 4)};
        AudioUnitRenderActionFlags flags = 0;
        (void)render(flags, AudioTimeStamp{i * double(kBlock)}, kBlock, 0, list,
                     i == 0 ? std::span<const AURenderEvent>(noteOn)
                            : std::span<const AURenderEvent>(),
                     nullptr);
        if (i >= 100) {
            kept.insert(kept.end(), left.begin(), left.end());
        }
    }
    return 20.0 * std::log10(magnitudeAt(kept, 550.0) / magnitudeAt(kept, 110.0));
}

} // namespace

TEST(InstrumentEditorSound, TurningBravadoWithTheMouseNarrowsTheFilter) {
    auto unit = WendlethornInstrumentAudioUnit::create().value();
    ASSERT_TRUE((*unit->outputBusses())[0]->setFormat(AudioFormat::standard(kRate, 2)).ok());
    unit->setMaximumFramesToRender(kBlock);
    ASSERT_TRUE(unit->allocateRenderResources().ok());
    // A plain, dry voice: no sub, no noise, no echo, a fixed stereo image.
    auto* tree = unit->parameterTree().get();
    tree->parameterWithAddress(5)->setValue(0.0F);
    tree->parameterWithAddress(7)->setValue(0.5F);

    WendlethornInstrumentAUViewControllerMac editor;
    editor.resize(400, 220);
    editor.setAudioUnit(std::make_shared<ParameterTreeAccess>(unit->parameterTree()));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));

    const double before = harmonicRatioDb(*unit);

    AURotaryControl* bravado = editor.allKnobs[5];
    ASSERT_NE(bravado, nullptr);
    const QPoint centre(bravado->width() / 2, bravado->height() / 2);
    for (int drag = 0; drag < 4 && unit->kernel->knob(5) < 0.9F; ++drag) {
        QTest::mousePress(bravado, Qt::LeftButton, Qt::NoModifier, centre);
        for (int step = 1; step <= 8; ++step) {
            QTest::mouseMove(bravado, centre + QPoint(step * 6, -step * 6));
        }
        QTest::mouseRelease(bravado, Qt::LeftButton, Qt::NoModifier, centre + QPoint(48, -48));
    }
    QCoreApplication::processEvents();
    const float turned = unit->kernel->knob(5);
    EXPECT_GT(turned, 0.5F) << "the drag reached the engine";
    EXPECT_EQ(tree->parameterWithAddress(5)->value(), turned);

    const double after = harmonicRatioDb(*unit);
    // Q grows from 0.5 to 0.5 x 40^b: the 5th harmonic, two octaves and a third above the
    // filter's centre, loses at least 12 dB against the fundamental.
    EXPECT_LT(after, before - 12.0)
        << "before " << before << " dB, after " << after << " dB at Bravado " << turned;
}
