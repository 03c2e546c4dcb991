// The eight-knob editor: layout, connection to the parameters both ways, threads, lifetime.
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"

#include "editors/instrument/AURotaryControl.h"
#include "editors/instrument/KnobCaption.h"
#include "editors/instrument/ParameterTreeAccess.h"
#include "plugin/ParameterTree.h"

#include <QApplication>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

using wendlethorn::editors::AURotaryControl;
using wendlethorn::editors::InstrumentParameterAccess;
using wendlethorn::editors::KnobCaption;
using KnobsEditor = wendlethorn::editors::WendlethornInstrumentAUViewControllerMac;

namespace {

// The order matters: each value serves both as a parameter address and as an index into allKnobs
// and the frames. The first four knobs default to 0 and the last four to 0.5.
enum Knob { earth, air, fire, water, alacrity, bravado, chemistry, dispersion };

// Parameters held in a map; setting one notifies every observer, as a parameter tree does.
// Automation sets a value from another thread, likewise followed by the notification.
class FakeInstrument final : public InstrumentParameterAccess {
public:
    explicit FakeInstrument(std::map<std::uint64_t, float> initial) : values(std::move(initial)) {}

    // An address missing from the map is an unknown parameter: reading it gives nullopt and
    // setting it does nothing. Tests access the map directly, without the lock, so they must not
    // do so while an automation thread is running.
    std::map<std::uint64_t, float> values;
    // Accepted setParameterValue calls in order. automate() adds nothing here, so after automation
    // the entries are what the editor wrote itself.
    std::vector<std::pair<std::uint64_t, float>> sets;
    // Counts observers that were really registered; removing an unknown token adds 0.
    int removals = 0;

    [[nodiscard]] std::optional<float> parameterValue(std::uint64_t address) const override {
        const std::lock_guard lock(valueMutex);
        const auto found = values.find(address);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void setParameterValue(std::uint64_t address, float value) override {
        {
            // The inner scope releases valueMutex before notify(). An observer that reads the
            // value back through parameterValue() would otherwise lock the same non-recursive
            // mutex twice.
            const std::lock_guard lock(valueMutex);
            // An unknown address is neither recorded nor announced. automate() differs here: it
            // skips the store but still notifies, which lets a test send the editor an address it
            // has no knob for.
            if (values.count(address) == 0) {
                return;
            }
            values[address] = value;
            sets.emplace_back(address, value);
        }
        notify(address, value);
    }
    // Any thread: what host automation does.
    void automate(std::uint64_t address, float value) {
        {
            const std::lock_guard lock(valueMutex);
            if (values.count(address) != 0) {
                values[address] = value;
            }
        }
        notify(address, value);
    }
    [[nodiscard]] std::optional<ObserverToken> addParameterObserver(ParameterObserver o) override {
        const std::lock_guard lock(mutex);
        // The token is incremented before use, so the first one is 1 and no token is handed out
        // twice.
        observers[++lastToken] = std::move(o);
        return lastToken;
    }
    void removeParameterObserver(ObserverToken token) override {
        // notify() holds this mutex while it calls the observers. Removal therefore waits for a
        // notification in progress, and once it returns the removed observer is not called again.
        const std::lock_guard lock(mutex);
        removals += static_cast<int>(observers.erase(token));
    }
    // Any thread: tells every observer of a set.
    void notify(std::uint64_t address, float value) {
        // Held for the whole loop, so an observer must not add or remove observers or set a
        // parameter from inside its callback: each of these locks the same mutex again. Work of
        // that kind has to be deferred until after the callback.
        const std::lock_guard lock(mutex);
        for (auto& [token, observer] : observers) {
            observer(address, value);
        }
    }

private:
    // Guards values and sets, while the other mutex guards observers and lastToken. Setters let go
    // of this one before taking the other, so an observer may read values during a notification
    // without a lock-order deadlock.
    mutable std::mutex valueMutex;
    std::mutex mutex;
    std::map<ObserverToken, ParameterObserver> observers;
    ObserverToken lastToken = 0;
};

// Fills addresses 0 to 3 with low and 4 to 7 with high, matching the split of the defaults.
// allParameters(0, 0.5F) thus starts each parameter at its knob's default.
std::map<std::uint64_t, float> allParameters(float low, float high) {
    std::map<std::uint64_t, float> values;
    for (std::uint64_t a = 0; a < 8; ++a) {
        values[a] = a < 4 ? low : high;
    }
    return values;
}

// Lets queued main-thread work run until `done` holds (or a generous limit passes).
template <class Condition> bool waitFor(Condition done) {
    // The condition is tested before each of at most 200 passes and once more at the end, so it
    // should have no side effects. It returns as soon as the condition holds, and false means the
    // passes ran out.
    for (int i = 0; i < 200 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return done();
}

AURotaryControl* knob(KnobsEditor& editor, Knob k) {
    return editor.allKnobs.at(k);
}

// One notch of a mouse wheel over the middle of `widget` (positive = away from the user).
void wheelNotch(QWidget* widget, int notches) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Qt reports wheel rotation in eighths of a degree, and 120 is the usual 15-degree notch.
    // Several notches travel in a single event: -3 gives a delta of -360.
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers directly and not through the queue, so the callers can check the result
    // straight away.
    QApplication::sendEvent(widget, &event);
}

} // namespace

TEST(InstrumentEditor, KnobFramesFollowTheLandscapeAndPortraitLayouts) {
    // Gaps share out what the knobs leave over. For 400 x 220, gx = (400 - 4 * 72) / 5 = 22.4 and
    // gy = (220 - 2 * 72) / 3 = 25.33. For 254 x 600, gx = (254 - 2 * 100) / 3 = 18 and gy = (600
    // - 4 * 100) / 5 = 40.
    const struct {
        double w, h, fixed;
        Knob knob;
        QRectF frame; // origin at the bottom left
    } cases[] = {
        // 400 x 220, no limit: cell 100, s 72, gx 22.4, gy 25.33.
        {400, 220, 0, alacrity, {22.4, 220 - 97.3333, 72, 72}},
        {400, 220, 0, earth, {22.4, 220 - 194.6667, 72, 72}},
        {400, 220, 0, dispersion, {22.4 + 3 * 94.4, 220 - 97.3333, 72, 72}},
        {400, 220, 0, water, {22.4 + 3 * 94.4, 220 - 194.6667, 72, 72}},
        // 254 x 600 with a 100-point limit: cell 127, s 100, gx 18, gy 40; portrait columns.
        {254, 600, 100, alacrity, {18, 460, 100, 100}},
        {254, 600, 100, earth, {136, 460, 100, 100}},
        {254, 600, 100, bravado, {18, 320, 100, 100}},
        {254, 600, 100, water, {136, 40, 100, 100}},
        // A limit larger than the cell gives way to the cell.
        {400, 220, 500, fire, {200, 220 - 213.3333, 100, 100}},
    };
    for (const auto& c : cases) {
        const auto frames = KnobsEditor::knobFrames(c.w, c.h, c.fixed);
        const QRectF got = frames[c.knob];
        const char* what = c.h <= c.w ? "landscape" : "portrait";
        // Positions get a wider tolerance than sizes because the expected values above are rounded
        // to four decimals, while the sizes are whole numbers.
        EXPECT_NEAR(got.x(), c.frame.x(), 1e-3) << what << " knob " << c.knob;
        EXPECT_NEAR(got.y(), c.frame.y(), 1e-3) << what << " knob " << c.knob;
        EXPECT_NEAR(got.width(), c.frame.width(), 1e-9) << what << " knob " << c.knob;
        EXPECT_NEAR(got.height(), c.frame.height(), 1e-9) << what << " knob " << c.knob;
    }
}

TEST(InstrumentEditor, KnobsArePlacedOnScreenWithTheTopRowHoldingTheHalfwayKnobs) {
    KnobsEditor editor;
    EXPECT_EQ(editor.sizeHint(), QSize(400, 220));
    editor.resize(400, 220);
    editor.show();
    // y up 122.67 becomes y down 220 - 122.67 - 72 = 25.33.
    EXPECT_EQ(knob(editor, alacrity)->geometry(), QRect(22, 25, 72, 72));
    // The bottom row sits 25.33 above the bottom edge, so from the top it is 220 - 25.33 - 72 =
    // 122.67, rounded to 123. The x of 22.4 rounds to 22.
    EXPECT_EQ(knob(editor, earth)->geometry(), QRect(22, 123, 72, 72));
    EXPECT_EQ(knob(editor, alacrity)->underlayLayer.contents.deviceIndependentSize(),
              QSizeF(72, 72));

    // Set before the resize so that the layout the resize brings about already uses the limit.
    // From the top, alacrity is then at 600 - 460 - 100 = 40 and water at 600 - 40 - 100 = 460.
    editor.fixedKnobSize = 100;
    editor.resize(254, 600);
    EXPECT_EQ(knob(editor, alacrity)->geometry(), QRect(18, 40, 100, 100));
    EXPECT_EQ(knob(editor, water)->geometry(), QRect(136, 460, 100, 100));
    EXPECT_EQ(knob(editor, water)->overlayLayer.contents.deviceIndependentSize(), QSizeF(100, 100));
}

TEST(InstrumentEditor, ConnectingSetsEveryKnobFromItsParameterOrItsDefault) {
    KnobsEditor editor;
    // Checked before any instrument is attached: value and reset value must already be the
    // defaults.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(editor.allKnobs[static_cast<std::size_t>(k)]->value(), k < 4 ? 0.0F : 0.5F);
        EXPECT_EQ(editor.allKnobs[static_cast<std::size_t>(k)]->resetValue, k < 4 ? 0.0F : 0.5F);
    }
    // Just three of the eight addresses exist. The other five read as nullopt, so their knobs have
    // to stay at the defaults.
    auto instrument = std::make_shared<FakeInstrument>(
        std::map<std::uint64_t, float>{{earth, 0.3F}, {air, 0.9F}, {bravado, 0.2F}});
    editor.setAudioUnit(instrument);

    const float expected[] = {0.3F, 0.9F, 0, 0, 0.5F, 0.2F, 0.5F, 0.5F};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(editor.allKnobs[static_cast<std::size_t>(k)]->value(), expected[k]) << k;
    }
    // Knobs that moved wrote their (equal) value back; nothing else was written.
    using Set = std::pair<std::uint64_t, float>;
    // The comparison is exact, so it also fixes the order, ascending by address, and shows that
    // knobs left at their default caused no write.
    EXPECT_EQ(instrument->sets, (std::vector<Set>{{earth, 0.3F}, {air, 0.9F}, {bravado, 0.2F}}));
    ASSERT_TRUE(editor.paramObserverToken.has_value());

    // Connecting again only resynchronises; the observer is registered once.
    const auto token = editor.paramObserverToken;
    // Writing into the map directly notifies nobody, so the knob can learn of 0.4 just from the
    // connect call that follows.
    instrument->values[air] = 0.4F;
    editor.connectToAudioUnit();
    EXPECT_EQ(knob(editor, air)->value(), 0.4F);
    EXPECT_EQ(editor.paramObserverToken, token);
}

TEST(InstrumentEditor, TurningAKnobSetsItsParameter) {
    KnobsEditor editor;
    editor.resize(400, 220);
    editor.show();
    auto instrument = std::make_shared<FakeInstrument>(allParameters(0, 0.5F));
    editor.setAudioUnit(instrument);
    // Drops anything written while connecting, so what is recorded from here on comes from the
    // mouse.
    instrument->sets.clear();

    // This local hides the enumerator of the same name, hence the qualified Knob::fire below.
    AURotaryControl* fire = knob(editor, Knob::fire);
    const QPoint centre = fire->rect().center();
    QTest::mousePress(fire, Qt::LeftButton, Qt::NoModifier, centre);
    // Widget y grows downwards, so this drags 10 to the right and 10 up. From a start of 0 the
    // value must rise.
    QTest::mouseMove(fire, centre + QPoint(10, -10));
    QTest::mouseRelease(fire, Qt::LeftButton, Qt::NoModifier, centre + QPoint(10, -10));

    ASSERT_FALSE(instrument->sets.empty());
    EXPECT_EQ(instrument->sets.back().first, static_cast<std::uint64_t>(Knob::fire));
    EXPECT_GT(instrument->values[Knob::fire], 0.0F);
    EXPECT_EQ(instrument->values[Knob::fire], fire->value());
}

TEST(InstrumentEditor, DoubleClickResetsAKnobToItsParameterDefault) {
    KnobsEditor editor;
    editor.resize(400, 220);
    editor.show();
    auto instrument = std::make_shared<FakeInstrument>(allParameters(0.7F, 0.9F));
    editor.setAudioUnit(instrument);

    // One knob from each half, starting from 0.9 and 0.7. Neither is a default, so a reset that
    // did nothing would show.
    for (const Knob k : {dispersion, earth}) {
        AURotaryControl* control = knob(editor, k);
        QTest::mouseDClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
        const float want = k == earth ? 0.0F : 0.5F;
        EXPECT_EQ(control->value(), want);
        EXPECT_EQ(instrument->values[k], want);
    }
}

TEST(InstrumentEditor, AutomationOnAnotherThreadTurnsTheKnobOnTheMainThread) {
    KnobsEditor editor;
    auto instrument = std::make_shared<FakeInstrument>(allParameters(0, 0.5F));
    editor.setAudioUnit(instrument);
    instrument->sets.clear();

    std::thread automation([&] {
        instrument->automate(water, 0.8F);
        // No parameter has this address, so nothing is stored, but the observer is still called
        // with it.
        instrument->automate(9, 0.25F);
    });
    // After the join both notifications have been delivered to the observer, yet this thread has
    // run no events since. The knob must therefore still be at 0 on the next line.
    automation.join();
    EXPECT_EQ(knob(editor, water)->value(), 0.0F) << "nothing happens off the main thread";

    ASSERT_TRUE(waitFor([&] { return knob(editor, water)->value() == 0.8F; }));
    // The knob's callback writes the same value back, once, and that echo changes nothing.
    using Set = std::pair<std::uint64_t, float>;
    EXPECT_EQ(instrument->sets, (std::vector<Set>{{water, 0.8F}}));
    for (int k = 0; k < 8; ++k) {
        if (k != water) {
            EXPECT_EQ(editor.allKnobs[static_cast<std::size_t>(k)]->value(), k < 4 ? 0.0F : 0.5F)
                << "address 9 must not reach knob " << k;
        }
    }
}

TEST(InstrumentEditor, ARestoredStateSettlesWithEveryKnobOnItsRestoredValue) {
    KnobsEditor editor;
    auto instrument = std::make_shared<FakeInstrument>(allParameters(0.3F, 0.3F));
    editor.setAudioUnit(instrument);
    // A state restore sets each parameter to its default and then to the saved value; both
    // sets reach the editor later, on the main thread, in that order.
    for (int round = 0; round < 2; ++round) {
        // Each round leaves every parameter at its saved value, 0.8 in the first and 0.7 in the
        // second. No events run in between, so the 32 updates pile up and the knobs meet them all
        // at once, stale ones included.
        for (std::uint64_t k = 0; k < 8; ++k) {
            instrument->setParameterValue(k, KnobsEditor::defaultValue(static_cast<int>(k)));
            instrument->setParameterValue(k, 0.8F - 0.1F * static_cast<float>(round));
        }
    }
    for (int turn = 0; turn < 50; ++turn) {
        QCoreApplication::processEvents();
    }
    // The count after 50 passes is the baseline, and 200 further passes must not add a set. A knob
    // that wrote an outdated value back would trigger a new notification, and the exchange could
    // go on without end.
    const std::size_t settled = instrument->sets.size();
    for (int turn = 0; turn < 200; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(instrument->sets.size(), settled) << "knobs and parameters chase each other";
    for (std::uint64_t k = 0; k < 8; ++k) {
        EXPECT_EQ(instrument->values[k], 0.7F);
        EXPECT_EQ(editor.allKnobs[k]->value(), 0.7F);
    }
}

TEST(InstrumentEditor, WithoutAPlugInKnobsKeepWorkingAndWriteNowhere) {
    KnobsEditor editor;
    editor.resize(400, 220);
    editor.show();
    AURotaryControl* air = knob(editor, Knob::air);
    QTest::mousePress(air, Qt::LeftButton, Qt::NoModifier, air->rect().center());
    QTest::mouseMove(air, air->rect().center() + QPoint(15, 0));
    // The button is released at the starting point and not where the drag ended; the value must
    // still be above 0 afterwards.
    QTest::mouseRelease(air, Qt::LeftButton, Qt::NoModifier, air->rect().center());
    EXPECT_GT(air->value(), 0.0F);
    EXPECT_FALSE(editor.paramObserverToken.has_value());
}

TEST(InstrumentEditor, AGoneEditorIgnoresLateUpdatesAndGivesUpItsObserver) {
    // The test keeps its own reference, so the instrument outlives the editor and can be examined
    // and driven after the editor is gone.
    auto instrument = std::make_shared<FakeInstrument>(allParameters(0, 0.5F));
    {
        KnobsEditor editor;
        editor.setAudioUnit(instrument);
        // Posted to the main thread, but the editor is gone before it runs.
        instrument->automate(earth, 0.6F);
    }
    // Leaving the block destroyed the editor, which must have removed the one observer that
    // connecting registered.
    EXPECT_EQ(instrument->removals, 1);
    // Gives the update posted before the destruction its chance to run. It must not touch the
    // destroyed editor.
    QCoreApplication::processEvents();
    QTest::qWait(5);
    instrument->automate(earth, 0.7F); // no observer left to call
    QCoreApplication::processEvents();
    // The late updates have nothing left to compare, so getting here without a crash is the
    // result.
    SUCCEED();
}

TEST(InstrumentEditor, FollowsAPlugInParameterTreeBothWays) {
    using namespace wendlethorn::plugin;
    std::vector<ParameterInfo> infos;
    const char* names[] = {"Earth",    "Air",     "Fire",      "Water",
                           "Alacrity", "Bravado", "Chemistry", "Dispersion"};
    for (std::uint64_t a = 0; a < 8; ++a) {
        ParameterInfo info;
        info.name = names[a];
        info.identifier = QString::fromLatin1(names[a]).toLower().toStdString();
        // Addresses run from 0 to 7 in the order of the Knob enum, which is how the editor pairs
        // parameters with knobs.
        info.address = a;
        info.value = a == 2 ? 0.35F : (a < 4 ? 0.0F : 0.5F);
        infos.push_back(info);
    }
    const std::shared_ptr<ParameterTree> tree = ParameterTree::create(infos);
    // Atomic because the tree's observer may run on the automation thread while the test reads it
    // here. The starting -1 is not a value this test sets, so it shows when no call came.
    std::atomic<float> engineWater = -1;
    tree->setImplementorValueObserver([&](AUParameter& parameter, AUValue value) {
        if (parameter.address() == water) {
            engineWater = value;
        }
    });

    KnobsEditor editor;
    editor.resize(400, 220);
    editor.show();
    editor.setAudioUnit(std::make_shared<wendlethorn::editors::ParameterTreeAccess>(tree));
    EXPECT_EQ(knob(editor, Knob::fire)->value(), 0.35F);

    std::thread automation([&] { tree->parameterWithAddress(water)->setValue(0.8F); });
    automation.join();
    ASSERT_TRUE(waitFor([&] { return knob(editor, water)->value() == 0.8F; }));
    EXPECT_EQ(engineWater.load(), 0.8F);

    // The opposite direction, from knob to tree. No events are processed before the check, so the
    // write must happen within setValue. 0.125 is exact in binary, which makes the equality check
    // dependable.
    knob(editor, chemistry)->setValue(0.125F);
    EXPECT_EQ(tree->parameterWithAddress(chemistry)->value(), 0.125F);
}

TEST(InstrumentEditor, HoveringAKnobShowsItsNameAndValueOverTheEditor) {
    KnobsEditor editor;
    editor.resize(400, 220);
    editor.show();
    // Hovering relies on the window being on screen, so the test waits for that before moving the
    // mouse.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto instrument = std::make_shared<FakeInstrument>(allParameters(0, 0.5F));
    // Changed before the editor connects, so the knobs pick these values up during the connection
    // and no notification is needed.
    instrument->values[water] = 0.62F;
    instrument->values[dispersion] = 0.5F;
    editor.setAudioUnit(instrument);

    const struct {
        Knob knob;
        const char* caption;
    } cases[] = {{water, "Water 0.62"}, {dispersion, "Dispersion 0.50"}, {earth, "Earth 0.00"}};
    for (const auto& c : cases) {
        // The corner lies outside the knobs, the nearest of which starts at 22, 25. Passing
        // through it makes the pointer leave one knob before it enters the next.
        QTest::mouseMove(&editor, QPoint(2, 2));
        AURotaryControl* control = knob(editor, c.knob);
        QTest::mouseMove(control, control->rect().center());
        const KnobCaption* caption = control->visibleCaption();
        ASSERT_NE(caption, nullptr) << c.caption;
        EXPECT_EQ(caption->text(), QString::fromUtf8(c.caption));
        // Drawn by the editor itself, inside it, above the knob: not a system tooltip.
        EXPECT_EQ(caption->parentWidget(), &editor);
        EXPECT_TRUE(editor.rect().contains(caption->geometry())) << c.caption;
        // The probe point lies inside the caption, one pixel below its top edge and over the knob
        // beneath it.
        EXPECT_EQ(editor.childAt(caption->geometry().center().x(), caption->geometry().top() + 1),
                  control)
            << "the caption lets the pointer through to the knob";
        EXPECT_FALSE(QToolTip::isVisible());
        // Counts the captions over all knobs, so one left behind by the previous case would give
        // 2.
        int shown = 0;
        for (const AURotaryControl* other : editor.allKnobs) {
            shown += other->visibleCaption() != nullptr ? 1 : 0;
        }
        EXPECT_EQ(shown, 1) << c.caption;
    }
    QTest::mouseMove(&editor, QPoint(2, 2));
    EXPECT_EQ(knob(editor, earth)->visibleCaption(), nullptr);
}

TEST(InstrumentEditor, EachWheelNotchUpAddsOneHundredthToTheParameter) {
    KnobsEditor editor;
    editor.resize(400, 220);
    editor.show();
    auto instrument = std::make_shared<FakeInstrument>(allParameters(0.25F, 0.5F));
    editor.setAudioUnit(instrument);
    instrument->sets.clear();

    wheelNotch(knob(editor, fire), 1);
    using Set = std::pair<std::uint64_t, float>;
    // The expected value is worked out with the same float addition and not written as 0.26F,
    // because the comparison is exact and the two might round differently.
    EXPECT_EQ(instrument->sets, (std::vector<Set>{{fire, 0.25F + 0.01F}}));
    EXPECT_EQ(instrument->values[fire], 0.25F + 0.01F);

    instrument->sets.clear();
    // A single event of three notches down must be split into three separate sets. The expected
    // value subtracts 0.01 three times, as subtracting 0.03 once could round differently.
    wheelNotch(knob(editor, bravado), -3);
    EXPECT_EQ(instrument->sets.size(), 3U) << "one parameter set per notch";
    EXPECT_EQ(instrument->values[bravado], 0.5F - 0.01F - 0.01F - 0.01F);
}
