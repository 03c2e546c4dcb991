// The Pattern menu in the program: Lock Pattern and New Seed as undo steps, the seed's code in
// the menu, and Copy Pattern / Paste Pattern through the clipboard, garbage refused.
#include "AppTestSupport.h"

#include "common/SeedCode.h"
#include "editors/sequencer/GridState.h"
#include "host/app/AppDelegate.h"
#include "host/app/PatternMenu.h"
#include "sequencer/PatternText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

namespace wendlethorn::test {
namespace {

using editors::captureGridState;
using editors::GridState;

// Drives the launched program through its menu bar and reads the outcome back from the kernel as a
// GridState, so that a step, its undo and its redo can be compared as whole states. SetUp launches
// the program and replaces the source of new seeds by a counter, which makes each New Seed
// predictable. The tempo is not read from the GridState but checked separately on the host.
class PatternMenuTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(launchWired());
        // A help window left open could keep the main window from becoming active, so it is hidden
        // before the activation below.
        if (auto& help = delegate->hostVC->helpWindowController; help && help->window()) {
            help->window()->hide();
        }
        delegate->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window.get()));
        // Set after the launch, because the menu must exist first. The first New Seed of a test
        // gets 0x123456789ABCDEF0, the second the number after it.
        host().patternMenu->seedSource = [this] { return nextSeed++; };
    }

    host::HostViewController& host() const { return *delegate->hostVC; }
    host::PatternMenu& menu() const { return *host().patternMenu; }
    sequencer::WendlethornSequencerKernel& kernel() const { return *host().audioUnit->kernel; }
    GridState grid() const { return captureGridState(kernel()); }

    // The menu bar's title clicked, then the item, as a user does.
    void choose(const QString& menuTitle, const QString& item) {
        QMenuBar* bar = delegate->window->menuBar();
        QAction* title = nullptr;
        for (QAction* m : bar->actions()) {
            // Titles are compared as they are shown, so the letter marked for the Alt key does not
            // matter.
            if (shownText(m->text()) == menuTitle) {
                title = m;
            }
        }
        ASSERT_NE(title, nullptr) << menuTitle.toStdString();
        ASSERT_TRUE(chooseWithTheMouse(bar, item, bar->actionGeometry(title).center()))
            << item.toStdString();
    }
    void choosePattern(const QString& item) { choose(QStringLiteral("Pattern"), item); }

    // The refused paste's message, closed by a click on its button.
    QString takeMessage() {
        // With no message within two seconds the result is an empty string, which then fails the
        // caller's comparison of the text.
        if (!QTest::qWaitFor([this] { return menu().messageBox != nullptr; }, 2000)) {
            return {};
        }
        QMessageBox* box = menu().messageBox;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
        // The text is read before the click, because closing the box ends its use.
        const QString text = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        // Waiting until the menu has dropped the box makes sure that the next call waits for a new
        // message and does not find the old one.
        EXPECT_TRUE(QTest::qWaitFor([this] { return menu().messageBox == nullptr; }, 2000));
        return text;
    }

    std::uint64_t nextSeed = 0x1234'5678'9ABC'DEF0ULL;
};

TEST_F(PatternMenuTest, LockAndNewSeedAreUndoStepsAndTheMenuShowsTheSeed) {
    EXPECT_FALSE(menu().lockItem->isChecked());
    EXPECT_EQ(menu().seedItem->text(), QStringLiteral("Seed 9E37-79B9-7F4A-7C15"));
    // States are kept before the first step and between the two, so each Undo below has an exact
    // state to return to.
    const GridState start = grid();

    choosePattern(QStringLiteral("Lock Pattern"));
    EXPECT_TRUE(kernel().patternLock().locked);
    EXPECT_TRUE(menu().lockItem->isChecked());
    EXPECT_TRUE(kernel().restartRequested()) << "locking plays the locked pattern from the top";
    const GridState locked = grid();

    choosePattern(QStringLiteral("New Seed"));
    // New Seed changes the seed alone; the lock set before it stays on. The menu shows the same
    // number as four groups of four hexadecimal digits.
    EXPECT_EQ(kernel().patternLock(), (sequencer::PatternLock{true, 0x123456789ABCDEF0ULL}));
    EXPECT_EQ(menu().seedItem->text(), QStringLiteral("Seed 1234-5678-9ABC-DEF0"));

    choose(QStringLiteral("Edit"), QStringLiteral("Undo"));
    // The first Undo takes back the seed and leaves the pattern locked; the second takes back the
    // lock.
    EXPECT_EQ(grid(), locked);
    EXPECT_EQ(menu().seedItem->text(), QStringLiteral("Seed 9E37-79B9-7F4A-7C15"));
    choose(QStringLiteral("Edit"), QStringLiteral("Undo"));
    EXPECT_EQ(grid(), start);
    EXPECT_FALSE(menu().lockItem->isChecked());
    choose(QStringLiteral("Edit"), QStringLiteral("Redo"));
    choose(QStringLiteral("Edit"), QStringLiteral("Redo"));
    // Redo brings back the seed that was drawn before. Had it drawn again, the counter would have
    // given a seed ending in DEF1.
    EXPECT_EQ(kernel().patternLock(), (sequencer::PatternLock{true, 0x123456789ABCDEF0ULL}));
    EXPECT_TRUE(menu().lockItem->isChecked());
}

TEST_F(PatternMenuTest, ACopiedPatternPastesBackWithItsSettingsLockSeedAndTempo) {
    clickGridNode(host(), 2, 5);
    clickGridNode(host(), 6, 1);
    // Limits, wall, lock, seed and tempo are set besides the nodes, so the copy has more to carry
    // than the grid.
    kernel().setCursorLimit(5);
    kernel().setSpawnLimit(3);
    kernel().setBypassWall(true);
    choosePattern(QStringLiteral("Lock Pattern"));
    choosePattern(QStringLiteral("New Seed"));
    host().setTempo(137.0);
    const GridState copied = grid();

    choosePattern(QStringLiteral("Copy Pattern"));
    const QString text = QApplication::clipboard()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("wendlethorn-pattern-1:"))) << text.toStdString();
    // The pattern is a single line of text.
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));

    choose(QStringLiteral("File"), QStringLiteral("New"));
    // Asserted, because if New had left the pattern or the tempo as they were, the paste would
    // prove nothing.
    ASSERT_NE(grid(), copied);
    ASSERT_EQ(host().tempoBPM, 120.0);
    const GridState fresh = grid();

    choosePattern(QStringLiteral("Paste Pattern"));
    EXPECT_EQ(menu().messageBox, nullptr);
    // Grid, settings and lock are compared one by one, so a failure tells which part was lost.
    EXPECT_EQ(grid().grid, copied.grid);
    EXPECT_EQ(grid().settings, copied.settings);
    EXPECT_EQ(grid().lock, copied.lock);
    EXPECT_EQ(host().tempoBPM, 137.0);
    EXPECT_TRUE(menu().lockItem->isChecked());
    EXPECT_EQ(menu().seedItem->text(),
              QStringLiteral("Seed ") + QString::fromStdString(common::seedCode(copied.lock.seed)));

    choose(QStringLiteral("Edit"), QStringLiteral("Undo"));
    // One Undo must lead straight back to the empty start after New, with no state in between.
    EXPECT_EQ(grid().grid, fresh.grid) << "a paste is one undo step";
    EXPECT_EQ(grid().lock, fresh.lock);
}

TEST_F(PatternMenuTest, APasteThatIsNoPatternSaysSoAndChangesNothing) {
    clickGridNode(host(), 3, 3);
    choosePattern(QStringLiteral("Copy Pattern"));
    const std::string good = QApplication::clipboard()->text().toStdString();
    std::string flipped = good;
    // The middle character becomes 'A', or 'B' if it was 'A' already, so the text differs from the
    // good one in exactly one place and keeps its length.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    // The pattern and the tempo move on after the copy, so a paste accepted by mistake would show
    // as a change.
    clickGridNode(host(), 5, 2);
    host().setTempo(90.0);
    const GridState before = grid();
    const bool couldUndo = host().canUndo();

    // In turn: other text, nothing at all, one wrong character, the last three cut off, another
    // version number, and one character too many. The prefix "wendlethorn-pattern-1:" has 22
    // characters, so substr(22) keeps the good body and only the version differs.
    for (const std::string& garbage :
         {std::string("hello"), std::string(), flipped, good.substr(0, good.size() - 3),
          std::string("wendlethorn-pattern-2:") + good.substr(22), good + "!"}) {
        SCOPED_TRACE(garbage);
        QApplication::clipboard()->setText(QString::fromStdString(garbage));
        choosePattern(QStringLiteral("Paste Pattern"));
        // This also closes the message, which leaves the menu bar free for the next round.
        EXPECT_EQ(takeMessage(),
                  QStringLiteral("The clipboard does not hold a Wendlethorn pattern."));
        EXPECT_EQ(grid(), before);
        EXPECT_EQ(host().tempoBPM, 90.0);
        EXPECT_EQ(host().canUndo(), couldUndo);
        // A refused paste must not send the playing pattern back to its start either.
        EXPECT_FALSE(kernel().restartRequested());
    }
}

} // namespace
} // namespace wendlethorn::test
