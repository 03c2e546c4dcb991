// The "MIDI" menu: where it sits, its checkable items, what they do and that they are
// remembered. Without an audio system the JACK transport item is disabled.
#include "AppTestSupport.h"

#include "host/app/AppDelegate.h"
#include "host/app/ClockChoice.h"
#include "host/app/OutputChannelMenu.h"
#include "host/app/Stepper.h"
#include "host/app/StudioControls.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>

namespace wendlethorn::test {
namespace {

// Checks that a choice in the MIDI menu reaches three places: the item's check mark, the running
// host objects such as the driver, audio unit and clock sync, and the stored user defaults. The
// restart tests drop the delegate with reset() and call launchWired() again, so the second launch
// has to pick the choice up from the stored settings. Tests about a setting left by an earlier run
// write it before launching.
class StudioMenu : public AppFixture {
protected:
    // Opens the menu bar's "MIDI" menu and clicks the item, as a user does.
    void click(QAction* item) { clickMidiMenuItem(*delegate, item); }

    // Asks the user defaults anew instead of a live object, so a check shows that the choice was
    // written and not just applied. A key that is absent gives an invalid QVariant, which differs
    // from a stored false.
    [[nodiscard]] static QVariant stored(const char* key) {
        return host::userDefaults().value(QString::fromLatin1(key));
    }
};

TEST_F(StudioMenu, SitsBesideEditWithItsCheckableItems) {
    launchWired();
    QStringList titles;
    for (QAction* a : delegate->window->menuBar()->actions()) {
        // Uses the titles without their mnemonic marks, so the raw "M&IDI" is compared as "MIDI".
        titles << shownText(a->text());
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Wendlethorn"), QStringLiteral("File"),
                                   QStringLiteral("Edit"), QStringLiteral("MIDI"),
                                   QStringLiteral("Pattern")}));
    const host::StudioControls& studio = *delegate->hostVC->studioControls;
    QStringList items;
    for (QAction* a : studio.midiMenu()->actions()) {
        // Separators are left out, so the list below fixes the order of the real entries but not
        // where the dividing lines fall.
        if (a->isSeparator()) {
            continue;
        }
        items << a->text();
        // An entry either toggles or opens a submenu; "Output Channel" passes by its submenu.
        EXPECT_TRUE(a->isCheckable() || a->menu() != nullptr) << a->text().toStdString();
    }
    EXPECT_EQ(items,
              (QStringList{
                  QStringLiteral("Play Through Built-in Synth"), QStringLiteral("Internal Clock"),
                  QStringLiteral("Follow JACK Transport"), QStringLiteral("Follow MIDI Clock"),
                  QStringLiteral("Ableton Link"), QStringLiteral("Send MIDI Clock"),
                  QStringLiteral("Output Channel"), QStringLiteral("Transpose From MIDI Input"),
                  QStringLiteral("Transpose Mode"), QStringLiteral("Transpose Channel"),
                  QStringLiteral("Transpose Scale"), QStringLiteral("Transpose Root"),
                  QStringLiteral("Program Change Selects Preset"),
                  QStringLiteral("Learn MIDI Controller")}));
    EXPECT_TRUE(studio.playThroughItem->isChecked()) << "on by default";
    EXPECT_TRUE(studio.clockChoice->internalItem->isChecked()) << "the internal clock by default";
    EXPECT_FALSE(studio.followItem->isChecked()) << "off by default";
    EXPECT_FALSE(studio.clockChoice->followMidiItem->isChecked()) << "off by default";
    EXPECT_FALSE(studio.clockChoice->linkItem->isChecked()) << "off by default";
    // The check marks alone would not show that nothing is running, so the objects behind Link and
    // the sent clock are asked as well.
    EXPECT_FALSE(delegate->hostVC->linkSync->active()) << "no session joined by default";
    EXPECT_FALSE(delegate->hostVC->linkStatusLabel->isVisible());
    EXPECT_FALSE(studio.clockChoice->sendClockItem->isChecked()) << "off by default";
    EXPECT_FALSE(delegate->hostVC->clockSync->sendingClock());
    // Enabled and checked are separate states: without JACK this item is disabled, yet it can
    // still be checked from a stored choice.
    EXPECT_FALSE(studio.followItem->isEnabled()) << "enabled only on JACK";
    EXPECT_TRUE(delegate->hostVC->driver->playThrough());
}

TEST_F(StudioMenu, PlayThroughOffBypassesTheInstrumentAndIsRemembered) {
    launchWired();
    host::StudioControls& studio = *delegate->hostVC->studioControls;
    click(studio.playThroughItem);
    EXPECT_FALSE(studio.playThroughItem->isChecked());
    EXPECT_FALSE(delegate->hostVC->driver->playThrough());
    EXPECT_EQ(stored(host::kPlayThroughKey), QVariant(false));

    // Ends the first launch. The reference `studio` points into it and must not be used from here
    // on, so the lines below go through the new delegate.
    delegate.reset();
    launchWired();
    EXPECT_FALSE(delegate->hostVC->studioControls->playThroughItem->isChecked());
    EXPECT_FALSE(delegate->hostVC->driver->playThrough()) << "applied at start-up";
    // Clicking once more covers the way back: true has to be written over the stored false.
    click(delegate->hostVC->studioControls->playThroughItem);
    EXPECT_TRUE(delegate->hostVC->driver->playThrough());
    EXPECT_EQ(stored(host::kPlayThroughKey), QVariant(true));
}

// "Output Channel" holds the sixteen channels, 1 checked at first; choosing one (through the
// submenu, as a user does) sets the sequencer's channel and is remembered across a restart.
TEST_F(StudioMenu, TheOutputChannelIsChosenInTheSubmenuAndRemembered) {
    launchWired();
    host::OutputChannelMenu& channels = *delegate->hostVC->studioControls->outputChannel;
    QStringList labels;
    for (QAction* a : channels.menu()->actions()) {
        labels << a->text();
        EXPECT_TRUE(a->isCheckable());
    }
    // Stops the test on a wrong count, because front(), back() and the later items[9] need the
    // entries to be there.
    ASSERT_EQ(labels.size(), 16);
    EXPECT_EQ(labels.front(), QStringLiteral("1"));
    EXPECT_EQ(labels.back(), QStringLiteral("16"));
    EXPECT_EQ(channels.channel(), 1);
    EXPECT_EQ(delegate->hostVC->audioUnit->outputChannel(), 1);

    // Opens the menus one level at a time. A menu's place in its parent is the geometry of its
    // menuAction(), and each wait holds the next click back until the popup is on screen to
    // receive it.
    QMenuBar* bar = delegate->window->menuBar();
    QMenu* midi = delegate->hostVC->studioControls->midiMenu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(midi->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([midi] { return midi->isVisible(); }, 2000));
    QMenu* sub = channels.menu();
    QTest::mouseClick(midi, Qt::LeftButton, {}, midi->actionGeometry(sub->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([sub] { return sub->isVisible(); }, 2000));
    // The items count from 0 and the channels from 1, so items[9] is channel 10.
    QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(channels.items[9]).center());
    // The submenu closes once an item is chosen, so this wait lets the click take effect before
    // the state is read.
    ASSERT_TRUE(QTest::qWaitFor([sub] { return !sub->isVisible(); }, 2000));

    EXPECT_TRUE(channels.items[9]->isChecked());
    // Channel 1 was checked before, so this shows that choosing one channel clears the other.
    EXPECT_FALSE(channels.items[0]->isChecked());
    EXPECT_EQ(channels.channel(), 10);
    EXPECT_EQ(delegate->hostVC->audioUnit->outputChannel(), 10);
    EXPECT_EQ(stored(host::kMidiOutputChannelKey), QVariant(10));

    delegate.reset();
    launchWired();
    EXPECT_EQ(delegate->hostVC->studioControls->outputChannel->channel(), 10);
    EXPECT_EQ(delegate->hostVC->audioUnit->outputChannel(), 10) << "applied at start-up";
}

TEST_F(StudioMenu, FollowJackTransportIsRememberedButWaitsForJack) {
    {
        // Written before launchWired(), since the setting is read at start-up. The inner scope
        // destroys the QSettings object first, and its destructor writes out pending changes.
        QSettings settings = host::userDefaults();
        settings.setValue(QString::fromLatin1(host::kFollowJackTransportKey), true);
    }
    launchWired();
    const host::HostViewController& host = *delegate->hostVC;
    // The stored wish and its effect are kept apart: the item shows the choice, while the clock
    // source stays internal as long as there is no JACK to follow.
    EXPECT_TRUE(host.studioControls->followItem->isChecked());
    EXPECT_FALSE(host.studioControls->followItem->isEnabled());
    ASSERT_TRUE(host.hostTransport);
    EXPECT_FALSE(host.hostTransport->following()) << "no JACK transport to follow";
    EXPECT_TRUE(host.audioUnit->kernel->useHostTransport) << "the host transport is installed";
    EXPECT_EQ(host.clockSync->source(), host::ClockSource::internal) << "no JACK to follow";
    EXPECT_TRUE(host.tempoField->isEnabled()) << "the internal clock's tempo is the user's";
}

// The clock items are one choice: checking one unchecks the others, the choice reaches the
// clock sync, and the top bar's tempo belongs to the MIDI clock while following it.
TEST_F(StudioMenu, TheClockIsOneChoiceRememberedAndTheTempoBelongsToTheSourceFollowed) {
    launchWired();
    {
        // These references belong to the first launch, so the scope ends them before the reset
        // below.
        host::HostViewController& host = *delegate->hostVC;
        host::ClockChoice& clock = *host.studioControls->clockChoice;
        click(clock.followMidiItem);
        EXPECT_TRUE(clock.followMidiItem->isChecked());
        EXPECT_FALSE(clock.internalItem->isChecked());
        EXPECT_FALSE(clock.followJackItem->isChecked());
        EXPECT_EQ(host.clockSync->source(), host::ClockSource::midiClock);
        // The source is stored as a word and not as the enum's number, so a changed word would no
        // longer match choices already saved.
        EXPECT_EQ(stored(host::kClockSourceKey), QVariant(QStringLiteral("midiClock")));
        // The field and the stepper are two ways to set the same tempo, so both have to be locked
        // and both have to give the reason.
        EXPECT_FALSE(host.tempoField->isEnabled());
        EXPECT_FALSE(host.tempoStepper->isEnabled());
        EXPECT_EQ(host.tempoField->toolTip(), QStringLiteral("The MIDI clock sets the tempo"));
        EXPECT_EQ(host.tempoStepper->toolTip(), host.tempoField->toolTip());
        // The clock's Start and Stop play the pattern; the play button does not.
        QTest::mouseClick(host.playButton, Qt::LeftButton);
        EXPECT_FALSE(host.audioUnit->isPlaying());
    }
    delegate.reset();
    launchWired();
    {
        host::HostViewController& host = *delegate->hostVC;
        host::ClockChoice& clock = *host.studioControls->clockChoice;
        EXPECT_TRUE(clock.followMidiItem->isChecked()) << "remembered";
        EXPECT_EQ(host.clockSync->source(), host::ClockSource::midiClock) << "applied";
        EXPECT_FALSE(host.tempoField->isEnabled());
        // Going back to the internal clock has to reverse everything the MIDI clock changed: the
        // check marks, the source, the stored word, both tempo controls, the tooltip and the play
        // button.
        click(clock.internalItem);
        EXPECT_TRUE(clock.internalItem->isChecked());
        EXPECT_FALSE(clock.followMidiItem->isChecked());
        EXPECT_EQ(host.clockSync->source(), host::ClockSource::internal);
        EXPECT_EQ(stored(host::kClockSourceKey), QVariant(QStringLiteral("internal")));
        EXPECT_TRUE(host.tempoField->isEnabled());
        EXPECT_TRUE(host.tempoStepper->isEnabled());
        EXPECT_TRUE(host.tempoField->toolTip().isEmpty());
        QTest::mouseClick(host.playButton, Qt::LeftButton);
        EXPECT_TRUE(host.audioUnit->isPlaying()) << "the play button plays again";
    }
}

// The older switch's value becomes the clock choice once, and is gone afterwards.
TEST_F(StudioMenu, TheOlderJackTransportSwitchBecomesTheClockChoice) {
    {
        QSettings settings = host::userDefaults();
        // Just the older key is written here, so the clock choice found after the launch has to
        // come from it.
        settings.setValue(QString::fromLatin1(host::kFollowJackTransportKey), true);
    }
    launchWired();
    const host::ClockChoice& clock = *delegate->hostVC->studioControls->clockChoice;
    // This is the user's choice, not the source in use; without JACK the clock sync itself stays
    // on the internal clock.
    EXPECT_EQ(clock.chosen(), host::ClockSource::jackTransport);
    EXPECT_TRUE(clock.followJackItem->isChecked());
    EXPECT_FALSE(clock.internalItem->isChecked());
    EXPECT_EQ(stored(host::kClockSourceKey), QVariant(QStringLiteral("jackTransport")));
    // An invalid value means that the key was removed. A key merely set to false would still be
    // valid and fail here.
    EXPECT_FALSE(stored(host::kFollowJackTransportKey).isValid()) << "taken over";
}

TEST_F(StudioMenu, SendMidiClockIsOffByDefaultAndRemembered) {
    launchWired();
    click(delegate->hostVC->studioControls->clockChoice->sendClockItem);
    EXPECT_TRUE(delegate->hostVC->studioControls->clockChoice->sendClockItem->isChecked());
    // The check mark and the clock sync are checked apart, since a mark that changed on its own
    // would send nothing.
    EXPECT_TRUE(delegate->hostVC->clockSync->sendingClock());
    EXPECT_EQ(stored(host::kSendMidiClockKey), QVariant(true));

    delegate.reset();
    launchWired();
    EXPECT_TRUE(delegate->hostVC->studioControls->clockChoice->sendClockItem->isChecked());
    EXPECT_TRUE(delegate->hostVC->clockSync->sendingClock()) << "applied at start-up";
    click(delegate->hostVC->studioControls->clockChoice->sendClockItem);
    EXPECT_FALSE(delegate->hostVC->clockSync->sendingClock());
    // Switching off stores an explicit false instead of removing the key.
    EXPECT_EQ(stored(host::kSendMidiClockKey), QVariant(false));
}

} // namespace
} // namespace wendlethorn::test
