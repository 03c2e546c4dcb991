// "MIDI ▸ Ableton Link" in the program's window: choosing it joins the session and shows the
// peers in the top bar, the choice is remembered, and another clock leaves the session.
#include "AppTestSupport.h"
#include "LinkTestPeer.h"

#include "host/app/ClockChoice.h"
#include "host/app/StudioControls.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace wendlethorn::test {
namespace {

constexpr int kWaitMilliseconds = 30000;

class LinkMenu : public AppFixture {
protected:
    void SetUp() override {
        WENDLETHORN_REQUIRE_PRIVATE_NETWORK();
        AppFixture::SetUp();
    }

    // Opens the menu bar's "MIDI" menu and clicks the item, as a user does.
    void click(QAction* item) { clickMidiMenuItem(*delegate, item); }

    [[nodiscard]] bool topBarShows(const QString& text) const {
        QLabel* label = delegate->hostVC->linkStatusLabel;
        return QTest::qWaitFor([&] { return label->isVisible() && label->text() == text; },
                               kWaitMilliseconds);
    }
};

TEST_F(LinkMenu, JoinsTheSessionShowsItsPeersAndIsRemembered) {
    LinkTestPeer first(133.0);
    first.join(true);
    launchWired();
    host::ClockChoice& clock = *delegate->hostVC->studioControls->clockChoice;
    click(clock.linkItem);
    EXPECT_TRUE(clock.linkItem->isChecked());
    EXPECT_TRUE(delegate->hostVC->linkSync->active());
    EXPECT_EQ(host::userDefaults().value(QString::fromLatin1(host::kClockSourceKey)).toString(),
              QStringLiteral("link"));
    EXPECT_TRUE(topBarShows(QStringLiteral("Link: 1 peer")))
        << delegate->hostVC->linkStatusLabel->text().toStdString();
    EXPECT_TRUE(waitFor([&] { return first.peers() == 1; })) << "the peer never saw us";
    EXPECT_TRUE(delegate->hostVC->tempoField->isEnabled()) << "the tempo is shared both ways";

    LinkTestPeer second(133.0);
    second.join(true);
    EXPECT_TRUE(topBarShows(QStringLiteral("Link: 2 peers")))
        << delegate->hostVC->linkStatusLabel->text().toStdString();

    // Started again, the program is in the session again.
    delegate.reset();
    launchWired();
    host::ClockChoice& again = *delegate->hostVC->studioControls->clockChoice;
    EXPECT_TRUE(again.linkItem->isChecked());
    EXPECT_TRUE(delegate->hostVC->linkSync->active());
    EXPECT_TRUE(topBarShows(QStringLiteral("Link: 2 peers")))
        << delegate->hostVC->linkStatusLabel->text().toStdString();

    click(again.internalItem);
    EXPECT_FALSE(delegate->hostVC->linkSync->active());
    EXPECT_FALSE(delegate->hostVC->linkStatusLabel->isVisible());
    EXPECT_TRUE(waitFor([&] { return first.peers() == 1; })) << "we did not leave the session";
}

} // namespace
} // namespace wendlethorn::test
