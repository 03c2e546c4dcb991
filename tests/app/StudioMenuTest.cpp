// The "MIDI" menu: where it sits, its two checkable items, what they do and that they are
// remembered. Without an audio system the JACK transport item is disabled.
#include "AppTestSupport.h"

#include "host/app/AppDelegate.h"
#include "host/app/StudioControls.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>

namespace wendlethorn::test {
namespace {

class StudioMenu : public AppFixture {
protected:
    // Opens the menu bar's "MIDI" menu and clicks the item, as a user does.
    void click(QAction* item) {
        QMenuBar* bar = delegate->window->menuBar();
        QMenu* midi = delegate->hostVC->studioControls->midiMenu();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(midi->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitFor([midi] { return midi->isVisible(); }, 2000));
        QTest::mouseClick(midi, Qt::LeftButton, {}, midi->actionGeometry(item).center());
        ASSERT_TRUE(QTest::qWaitFor([midi] { return !midi->isVisible(); }, 2000));
    }

    [[nodiscard]] static QVariant stored(const char* key) {
        return host::userDefaults().value(QString::fromLatin1(key));
    }
};

TEST_F(StudioMenu, SitsBesideEditWithItsTwoCheckableItems) {
    launchWired();
    QStringList titles;
    for (QAction* a : delegate->window->menuBar()->actions()) {
        titles << shownText(a->text());
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Wendlethorn"), QStringLiteral("File"),
                                   QStringLiteral("Edit"), QStringLiteral("MIDI"),
                                   QStringLiteral("Pattern")}));
    const host::StudioControls& studio = *delegate->hostVC->studioControls;
    QStringList items;
    for (QAction* a : studio.midiMenu()->actions()) {
        items << a->text();
        EXPECT_TRUE(a->isCheckable()) << a->text().toStdString();
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("Play Through Built-in Synth"),
                                  QStringLiteral("Follow JACK Transport")}));
    EXPECT_TRUE(studio.playThroughItem->isChecked()) << "on by default";
    EXPECT_FALSE(studio.followItem->isChecked()) << "off by default";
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

    delegate.reset();
    launchWired();
    EXPECT_FALSE(delegate->hostVC->studioControls->playThroughItem->isChecked());
    EXPECT_FALSE(delegate->hostVC->driver->playThrough()) << "applied at start-up";
    click(delegate->hostVC->studioControls->playThroughItem);
    EXPECT_TRUE(delegate->hostVC->driver->playThrough());
    EXPECT_EQ(stored(host::kPlayThroughKey), QVariant(true));
}

TEST_F(StudioMenu, FollowJackTransportIsRememberedButWaitsForJack) {
    {
        QSettings settings = host::userDefaults();
        settings.setValue(QString::fromLatin1(host::kFollowJackTransportKey), true);
    }
    launchWired();
    const host::HostViewController& host = *delegate->hostVC;
    EXPECT_TRUE(host.studioControls->followItem->isChecked());
    EXPECT_FALSE(host.studioControls->followItem->isEnabled());
    ASSERT_TRUE(host.hostTransport);
    EXPECT_FALSE(host.hostTransport->following()) << "no JACK transport to follow";
    EXPECT_TRUE(host.audioUnit->kernel->useHostTransport) << "the host transport is installed";
}

} // namespace
} // namespace wendlethorn::test
