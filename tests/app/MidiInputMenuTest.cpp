// The MIDI menu's items for the MIDI input: transposing from a key and program changes that
// select a preset, off by default, chosen with the mouse, remembered and applied at start-up.
#include "AppTestSupport.h"

#include "host/app/MidiInputMenu.h"
#include "host/app/StudioControls.h"
#include "host/app/UserDefaults.h"
#include "presets/UserPresetStore.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Scale.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace wendlethorn::test {
namespace {

using sequencer::TransposeMode;

// Works the MIDI menu with real mouse clicks and checks that each choice reaches three places: the
// item's check mark, the transposer inside the sequencer's kernel, and the settings that a second
// launch reads back. Program changes take another way in: they are handed straight to the input
// router, and their effect shows after a poll. There is no SetUp here, so each test calls
// launchWired() itself and can store presets first. The accessors go through delegate, so they are
// usable only while a launched program exists.
class MidiInputMenuTest : public AppFixture {
protected:
    [[nodiscard]] host::MidiInputMenu& items() const {
        return *delegate->hostVC->studioControls->midiInput;
    }
    [[nodiscard]] const sequencer::PatternTransposer& transposer() const {
        return delegate->hostVC->audioUnit->kernel->transposer;
    }

    // Opens the MIDI menu from the menu bar and clicks an item of it, or of one of its
    // submenus, as a user does.
    void click(QAction* item, QMenu* submenu = nullptr) {
        QMenuBar* bar = delegate->window->menuBar();
        QMenu* midi = delegate->hostVC->studioControls->midiMenu();
        // The bar knows where each title lies, so the click goes to the centre of the MIDI title
        // rather than to a fixed point.
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(midi->menuAction()).center());
        // A failed assertion here leaves only click(); the calling test runs on and its own checks
        // fail after it.
        ASSERT_TRUE(QTest::qWaitFor([midi] { return midi->isVisible(); }, 2000));
        QMenu* holder = midi;
        if (submenu != nullptr) {
            // A submenu's item can only be hit once the submenu is on screen, so its title in the
            // MIDI menu is clicked first, and from then on the submenu is the widget that takes
            // the last click.
            QTest::mouseClick(midi, Qt::LeftButton, {},
                              midi->actionGeometry(submenu->menuAction()).center());
            ASSERT_TRUE(QTest::qWaitFor([submenu] { return submenu->isVisible(); }, 2000));
            holder = submenu;
        }
        QTest::mouseClick(holder, Qt::LeftButton, {}, holder->actionGeometry(item).center());
        // Waiting until the menu has gone lets the next click() start from a closed menu; a click
        // on the title of an open one would close it instead.
        ASSERT_TRUE(QTest::qWaitFor([midi] { return !midi->isVisible(); }, 2000));
    }
    // The index is the row in the submenu, counted from 0, so row 9 of the channel submenu is MIDI
    // channel 10. A row past the end throws from at().
    void choose(const host::ChoiceSubmenu& choice, int index) {
        click(choice.items.at(static_cast<std::size_t>(index)), choice.menu.get());
    }

    // What the render thread does with a program change arriving on the MIDI input.
    void receiveProgramChange(std::uint8_t program) {
        host::MidiInputCycle input;
        // Status 0xC0 is a program change on the first MIDI channel. It has one data byte, so the
        // message is two bytes long and the program must stay below 128.
        const std::uint8_t message[] = {0xC0, program};
        ASSERT_TRUE(input.add(0, message, 2));
        delegate->hostVC->midiInputRouter->cycleStarts({0, 256, 48000.0}, input.events());
    }
    // Waits a few of the studio controls' polls.
    static void waitPolls() { QTest::qWait(4 * host::StudioControls::kPollMilliseconds); }

    // No current preset and an empty name both read as "", so the tests can compare plain strings.
    [[nodiscard]] std::string presetName() const {
        return delegate->hostVC->currentPresetName.value_or("");
    }
};

// Returns the position in scales(), which serves both as the submenu's row and as the transposer's
// scale index. A name not found gives -1, which the caller must rule out before it is used as a
// row.
[[nodiscard]] int scaleNamed(const char* name) {
    const auto all = sequencer::scales();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST_F(MidiInputMenuTest, TransposingIsOffByDefaultAndEveryChoiceIsRememberedAndApplied) {
    launchWired();
    EXPECT_EQ(items().transposeItem->text(), QStringLiteral("Transpose From MIDI Input"));
    EXPECT_FALSE(items().transposeItem->isChecked()) << "off by default";
    // The mode submenu already has row 0 chosen while the transposer is off: the switch and the
    // chosen mode are separate settings.
    EXPECT_EQ(transposer().mode(), TransposeMode::off);
    EXPECT_EQ(items().mode.menu->title(), QStringLiteral("Transpose Mode"));
    EXPECT_EQ(items().mode.items.at(0)->text(), QStringLiteral("Chromatic"));
    EXPECT_EQ(items().mode.items.at(1)->text(), QStringLiteral("In Scale"));
    EXPECT_EQ(items().mode.chosen(), 0);
    EXPECT_EQ(items().channel.menu->title(), QStringLiteral("Transpose Channel"));
    EXPECT_EQ(items().channel.items.size(), 16U);
    EXPECT_EQ(items().channel.chosen(), 0);
    EXPECT_EQ(items().scale.menu->title(), QStringLiteral("Transpose Scale"));
    EXPECT_EQ(items().scale.items.size(), sequencer::scales().size());
    EXPECT_EQ(items().root.menu->title(), QStringLiteral("Transpose Root"));
    EXPECT_EQ(items().root.items.at(9)->text(), QStringLiteral("A"));

    // With the switch on, the mode row that was chosen all along takes effect, here Chromatic.
    click(items().transposeItem);
    EXPECT_TRUE(items().transposeItem->isChecked());
    EXPECT_EQ(transposer().mode(), TransposeMode::chromatic);
    const int pentatonic = scaleNamed("Minor Pentatonic");
    ASSERT_GE(pentatonic, 0);
    // All four choices differ from what the program starts with or are checked by index below, so
    // a mix-up between the submenus would show.
    choose(items().mode, 1);
    choose(items().channel, 9);
    choose(items().scale, pentatonic);
    choose(items().root, 9);
    EXPECT_EQ(transposer().mode(), TransposeMode::inScale);
    EXPECT_EQ(transposer().keyChannel(), 9) << "MIDI channel 10";
    EXPECT_EQ(transposer().scaleIndex(), pentatonic);
    EXPECT_EQ(transposer().root(), 9);

    // The first program is destroyed before the second starts, so what the new menu and transposer
    // show can only come from the remembered settings.
    delegate.reset();
    launchWired();
    EXPECT_TRUE(items().transposeItem->isChecked());
    EXPECT_EQ(items().mode.chosen(), 1);
    EXPECT_EQ(items().channel.chosen(), 9);
    EXPECT_EQ(items().scale.chosen(), pentatonic);
    EXPECT_EQ(items().root.chosen(), 9);
    EXPECT_EQ(transposer().mode(), TransposeMode::inScale) << "applied at start-up";
    EXPECT_EQ(transposer().keyChannel(), 9);
    EXPECT_EQ(transposer().scaleIndex(), pentatonic);
    EXPECT_EQ(transposer().root(), 9);

    // Switching off turns the transposer off at once and is remembered as well.
    click(items().transposeItem);
    EXPECT_EQ(transposer().mode(), TransposeMode::off);
    EXPECT_EQ(host::userDefaults().value(QString::fromLatin1(host::kTransposeFromMidiInputKey)),
              QVariant(false));
}

// Program n selects the preset menu's n-th preset: the factory presets, then the user's.
TEST_F(MidiInputMenuTest, AProgramChangeSelectsThePresetOfItsNumberOnceSwitchedOn) {
    const auto& factory = presets::WendlethornFactory::entries();
    // A copy of a factory preset with its own name and tempo, so that selecting it cannot be taken
    // for selecting the original. It is in the store before the program starts.
    presets::Entry mine = factory.at(2);
    mine.name = "Mine";
    mine.tempo = 97.0;
    ASSERT_TRUE(presets::UserPresetStore::saveUserPreset(mine));
    launchWired();
    EXPECT_EQ(items().programChangeItem->text(), QStringLiteral("Program Change Selects Preset"));
    EXPECT_FALSE(items().programChangeItem->isChecked()) << "off by default";

    receiveProgramChange(3);
    // Nothing is expected to change, so there is no condition to wait for; the test lets several
    // polls pass and then looks.
    waitPolls();
    EXPECT_EQ(presetName(), "") << "ignored while off";

    click(items().programChangeItem);
    receiveProgramChange(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presetName() == factory.at(3).name; }, 2000));
    // The program holds the preset's tempo as whole BPM, so the expected value is rounded: a
    // preset at 117.6 would give 118.
    EXPECT_EQ(delegate->hostVC->tempoBPM, std::round(factory.at(3).tempo));

    // Program numbers count from 0, so the factory's size is the number of the first user preset.
    // With 20 factory presets, 0 to 19 would be theirs, 20 would be "Mine" and 21 would select
    // nothing.
    receiveProgramChange(static_cast<std::uint8_t>(factory.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return presetName() == "Mine"; }, 2000));
    EXPECT_EQ(delegate->hostVC->tempoBPM, 97.0);

    receiveProgramChange(static_cast<std::uint8_t>(factory.size() + 1));
    waitPolls();
    EXPECT_EQ(presetName(), "Mine") << "a number past the presets changes nothing";

    delegate.reset();
    launchWired();
    EXPECT_TRUE(items().programChangeItem->isChecked()) << "remembered";
    // The router's own flag is checked besides the check mark, since the router is what receives
    // the messages.
    EXPECT_TRUE(delegate->hostVC->midiInputRouter->programChangeSelectsPreset());
}

} // namespace
} // namespace wendlethorn::test
