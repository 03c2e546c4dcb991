// The preset pull-down on real files in a temporary data folder: saving, choosing, listing
// and deleting user presets beside the factory list.
#include "AppTestSupport.h"

#include "editors/instrument/AURotaryControl.h"
#include "instrument/InstrumentParameters.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/UserPresetFiles.h"
#include "presets/UserPresetStore.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Tempo.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace wendlethorn::test {
namespace {

using presets::UserPresetStore;
namespace fs = std::filesystem;

// Drives the preset pull-down through its menu actions and checks that three things agree: the
// menu entries, the button title with the current name, and the files in the presets folder. A
// save queues the answer for the name prompt and then triggers the menu item; a choice finds an
// entry by its title. The entries change as presets come and go, so tests look them up again after
// each step. A test that changes the current name or the files behind the controller's back calls
// rebuildPresetMenu before it looks at the menu.
const QString kSave = QStringLiteral("Save\u2026");

// Puts the name between the curly quotes U+201C and U+201D. The name goes in as the menu shows it,
// so for a preset called R&B the callers pass R&&B.
QString deleteTitle(const QString& name) {
    return QStringLiteral("Delete \u201C") + name + QStringLiteral("\u201D");
}

class PresetMenu : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        createController();
    }

    // Asks the controller afresh on each call, so the result follows the latest rebuild; a list
    // taken earlier may no longer match the menu.
    [[nodiscard]] QList<QAction*> items() const { return controller->presetMenu()->actions(); }

    // Separators become "---", so one comparison of string lists covers the order of the entries
    // and their grouping. The hidden title in front is included.
    [[nodiscard]] QStringList titles() const {
        QStringList list;
        for (QAction* a : items()) {
            list << (a->isSeparator() ? QStringLiteral("---") : a->text());
        }
        return list;
    }

    [[nodiscard]] QAction* item(const QString& title) const {
        for (QAction* a : items()) {
            // The first action is the pull-down's own title, which carries the current preset's
            // name. After "Mine" is saved that name stands in the menu twice, and without the last
            // condition the title would be returned instead of the entry that loads the preset.
            if (!a->isSeparator() && a->text() == title && a != items().front()) {
                return a;
            }
        }
        return nullptr;
    }

    // The user preset items, in menu order: those that carry a name.
    [[nodiscard]] QStringList userTitles() const {
        QStringList list;
        for (QAction* a : items()) {
            // Factory items carry an int index and user items a string, so the stored type tells
            // them apart even when a user preset has the same title as a factory one.
            if (a->data().typeId() == QMetaType::QString) {
                list << a->text();
            }
        }
        return list;
    }

    // The answer is queued before the trigger because the prompt is asked for while the trigger
    // runs. Every call leaves the fixture's prompt one answer, so a test that triggers the item
    // directly must queue its own.
    void save(const QString& typed) {
        promptAnswers.push_back(typed);
        ASSERT_NE(item(kSave), nullptr);
        item(kSave)->trigger();
    }

    // Triggers the first entry with this title without opening the menu. Factory presets stand
    // before user presets, so with equal titles the factory one would be chosen.
    void choose(const QString& title) {
        QAction* a = item(title);
        ASSERT_NE(a, nullptr) << title.toStdString();
        a->trigger();
    }

    [[nodiscard]] fs::path folder() const { return fs::path(presetsFolder().toStdString()); }

    void writeFile(const std::string& fileName, const std::string& body) {
        // A fresh data folder has no presets folder until something is saved, so it is made here
        // before the file is written.
        fs::create_directories(folder());
        std::ofstream out(folder() / fileName);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            << body << "</dict>\n</plist>\n";
    }

    [[nodiscard]] QString buttonTitle() const { return controller->presetButton->text(); }
};

TEST_F(PresetMenu, ListsTheTitleFactoryPresetsUserPresetsSaveAndDeleteInThatOrder) {
    const auto& factory = presets::WendlethornFactory::entries();
    ASSERT_GE(factory.size(), 2U);
    QStringList expected{QStringLiteral("Presets")};
    for (const auto& e : factory) {
        expected << QString::fromStdString(e.name);
    }
    // Without user presets there is a single separator and no empty group, and without a current
    // preset there is no delete item.
    expected << QStringLiteral("---") << kSave;
    EXPECT_EQ(titles(), expected);
    EXPECT_FALSE(items().front()->isVisible());
    EXPECT_EQ(buttonTitle(), QStringLiteral("Presets"));
    for (std::size_t i = 0; i < factory.size(); ++i) {
        // The hidden title takes position 0, so a factory entry stands one place after its index:
        // entry 0 is at position 1 and carries the tag 0.
        EXPECT_EQ(items()[static_cast<int>(i) + 1]->data().toInt(), static_cast<int>(i));
        EXPECT_FALSE(items()[static_cast<int>(i) + 1]->isCheckable());
    }

    save(QStringLiteral("Mine"));
    // The first element is the title again: saving makes "Mine" the current preset, and the
    // pull-down takes over its name. The user group with its own separator and the delete item
    // appear at the same time.
    expected = QStringList{QStringLiteral("Mine")};
    for (const auto& e : factory) {
        expected << QString::fromStdString(e.name);
    }
    expected << QStringLiteral("---") << QStringLiteral("Mine") << QStringLiteral("---") << kSave
             << deleteTitle(QStringLiteral("Mine"));
    EXPECT_EQ(titles(), expected);
    EXPECT_EQ(buttonTitle(), QStringLiteral("Mine"));
}

TEST_F(PresetMenu, ANameIsTrimmedForTheFileTheTitleAndTheDeleteItem) {
    controller->setTempo(97);
    controller->audioUnit->toggleNode(2, 3);
    // Two spaces in front, and a space and a tab behind: both kinds of white space are trimmed at
    // the ends, while the space inside the name stays.
    save(QStringLiteral("  My set \t"));

    const fs::path file = folder() / "My set.plist";
    ASSERT_TRUE(fs::exists(file));
    auto entry = UserPresetStore::loadUserPreset(file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "My set");
    EXPECT_EQ(entry->tempo, 97);
    EXPECT_TRUE(entry->sequencerState.contains("wendlethornGrid"));
    EXPECT_TRUE(entry->instrumentState.contains("wendlethornInstrumentParams"));
    for (const auto& [key, value] : entry->sequencerState) {
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(key.rfind("wendlethorn", 0), 0U) << key;
    }
    EXPECT_EQ(buttonTitle(), QStringLiteral("My set"));
    EXPECT_NE(item(deleteTitle(QStringLiteral("My set"))), nullptr);
    EXPECT_EQ(controller->currentPresetName, "My set");
    // The next save starts from the current name.
    save(QStringLiteral("My set"));
    EXPECT_EQ(lastPromptStart, QStringLiteral("My set"));
}

TEST_F(PresetMenu, ANameOfOnlySpacesOrACancelledDialogSavesNothing) {
    save(QStringLiteral("    "));
    // A null string stands for a cancelled dialog, as opposed to the spaces above, which are an
    // accepted answer that trims to nothing.
    promptAnswers.push_back(QString());
    item(kSave)->trigger();
    // Not even the folder may appear: it is made only once there is a preset to write.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(buttonTitle(), QStringLiteral("Presets"));
    EXPECT_FALSE(controller->currentPresetName);
}

TEST_F(PresetMenu, NamesThatMapToTheSameFileReplaceEachOther) {
    const struct {
        const char* first;
        const char* second;
        const char* file;
    } cases[] = {{"a/b", "a-b", "a-b.plist"}, {":", "/", "-.plist"}, {"x\\y", "x:y", "x-y.plist"}};
    // A slash, a backslash and a colon each turn into a dash in the file name, so "x\y" and "x:y"
    // both end up in x-y.plist. The title keeps the name as typed, which is why the second name
    // replaces the first in the menu.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        save(QString::fromUtf8(c.first));
        // The tempo changes between the two saves, so finding 150 in the file proves that the
        // second save replaced the contents and not just the name.
        controller->setTempo(150);
        save(QString::fromUtf8(c.second));
        const auto entry = UserPresetStore::loadUserPreset(folder() / c.file);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, c.second);
        EXPECT_EQ(entry->tempo, 150);
        EXPECT_EQ(userTitles().count(QString::fromUtf8(c.second)), 1);
        EXPECT_EQ(userTitles().count(QString::fromUtf8(c.first)), 0);
        // Back to 120, or the first save of the next case would already store 150 and the tempo
        // check would prove nothing.
        controller->setTempo(120);
    }
    // An empty name still has to give a usable file name.
    EXPECT_EQ(UserPresetStore::presetFileName(""), "Preset");
    EXPECT_EQ(UserPresetStore::presetFileName("a/b\\c:d"), "a-b-c-d");
}

TEST_F(PresetMenu, ChoosingAUserPresetRestoresBothPlugInsAndTheTempo) {
    controller->setTempo(88);
    controller->audioUnit->toggleNode(5, 5);
    // The node's state is read back after the toggle, so the test does not depend on whether the
    // default grid has this node on or off.
    const bool node = controller->audioUnit->nodeInfo(5, 5).enabled;
    save(QStringLiteral("Snapshot"));

    controller->setTempo(160);
    // The second toggle and the other tempo move the grid and the tempo away from what was saved;
    // only a real load can bring both back.
    controller->audioUnit->toggleNode(5, 5);
    // With the name cleared, the title checked at the end can come only from the choice itself.
    controller->currentPresetName.reset();
    controller->rebuildPresetMenu();
    choose(QStringLiteral("Snapshot"));

    EXPECT_EQ(controller->tempoBPM, 88);
    EXPECT_EQ(controller->audioUnit->kernel->internalTempo.load(), 88);
    EXPECT_EQ(controller->audioUnit->nodeInfo(5, 5).enabled, node);
    EXPECT_TRUE(controller->audioUnit->kernel->restartPending.load());
    EXPECT_EQ(buttonTitle(), QStringLiteral("Snapshot"));
}

TEST_F(PresetMenu, ARenamedFileListsUnderItsStoredNameButChoosingItDoesNothing) {
    save(QStringLiteral("Original"));
    // The stored name inside the file stays "Original" while no Original.plist exists any more, so
    // the name and the file name now disagree.
    fs::rename(folder() / "Original.plist", folder() / "Renamed.plist");
    controller->currentPresetName.reset();
    // The preset was saved at the default tempo of 120, so a load that went through after all
    // would show up as a change from 131.
    controller->setTempo(131);
    controller->rebuildPresetMenu();
    EXPECT_EQ(userTitles(), QStringList{QStringLiteral("Original")});
    choose(QStringLiteral("Original"));
    EXPECT_EQ(controller->tempoBPM, 131);
    EXPECT_EQ(buttonTitle(), QStringLiteral("Presets"));
}

TEST_F(PresetMenu, FilesWithoutTempoAreLeftOutAndFilesWithoutInstrumentLoadEmpty) {
    writeFile("NoTempo.plist", "<key>name</key><string>No tempo</string>\n");
    writeFile("No instrument.plist", "<key>name</key><string>No instrument</string>\n"
                                     "<key>tempo</key><real>300</real>\n"
                                     "<key>sequencer</key><dict/>\n");
    // The string element is never closed, so the end tags that writeFile adds do not match and the
    // XML is malformed.
    writeFile("Broken.plist", "<key>name</key><string>Broken");
    // This one has both a name and a tempo, so nothing but its extension can keep it out of the
    // list.
    writeFile("Loose.txt", "<key>name</key><string>Loose</string><key>tempo</key><real>90</real>");
    controller->rebuildPresetMenu();
    EXPECT_EQ(userTitles(), QStringList{QStringLiteral("No instrument")});

    const auto entry = UserPresetStore::loadUserPreset(folder() / "No instrument.plist");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->instrumentState.empty());

    // A stored tempo of 300 plays at 240.
    choose(QStringLiteral("No instrument"));
    EXPECT_EQ(controller->tempoBPM, 240);
    EXPECT_EQ(controller->audioUnit->kernel->internalTempo.load(), 240);
    EXPECT_EQ(buttonTitle(), QStringLiteral("No instrument"));
}

TEST_F(PresetMenu, UserPresetsSortCaseInsensitively) {
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        save(QString::fromLatin1(name));
    }
    EXPECT_EQ(userTitles(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"),
                                         QStringLiteral("gamma")}));
}

TEST_F(PresetMenu, AFactoryPresetNamedLikeAUserPresetOffersItsDeleteItem) {
    const auto& factory = presets::WendlethornFactory::entries();
    const QString name = QString::fromStdString(factory[1].name);
    save(name);
    // The user preset was saved at 120 and the tempo is now 200, so the value checked below has to
    // come from the entry that is triggered.
    controller->setTempo(200);
    controller->currentPresetName.reset();
    controller->rebuildPresetMenu();

    items()[2]->trigger(); // factory entry 1
    // Factory tempos pass through the same clamp as others when they are loaded, so the expected
    // value has to pass through it too.
    EXPECT_EQ(controller->tempoBPM, sequencer::clampedTempo(factory[1].tempo));
    EXPECT_EQ(controller->audioUnit->currentPreset()->number, 1);
    EXPECT_EQ(controller->instrumentUnit->currentPreset()->number, 1);
    EXPECT_EQ(buttonTitle(), name);
    // The delete item goes by the current name: a user preset with that name exists, so it is
    // offered although the factory preset was the one chosen. Deleting then removes the user's
    // file.
    QAction* remove = item(deleteTitle(name));
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    EXPECT_FALSE(
        fs::exists(folder() / (UserPresetStore::presetFileName(name.toStdString()) + ".plist")));
    EXPECT_FALSE(controller->currentPresetName);
    EXPECT_EQ(buttonTitle(), QStringLiteral("Presets"));
    EXPECT_EQ(item(deleteTitle(name)), nullptr);
    EXPECT_TRUE(userTitles().isEmpty());
}

TEST_F(PresetMenu, AFactoryItemOutsideTheListDoesNothing) {
    QAction stray(QStringLiteral("Stray"));
    for (const int tag : {-1, 1000}) {
        // The slots are called directly with an action that is not in the menu, to hand them tags
        // the menu itself would not produce.
        stray.setData(tag);
        controller->factoryPresetChosen(&stray);
    }
    // QVariant::toInt gives 0 for such text, and 0 is a valid index. A slot that ignored the
    // failed conversion would load the first factory preset.
    stray.setData(QStringLiteral("not a number"));
    controller->factoryPresetChosen(&stray);
    // An int where the user slot expects a name: no user preset goes by it.
    stray.setData(7);
    controller->userPresetChosen(&stray);
    EXPECT_FALSE(controller->currentPresetName);
    EXPECT_EQ(controller->tempoBPM, 120);
}

TEST_F(PresetMenu, AFailedSaveKeepsTheOldFileAndTheCurrentName) {
    save(QStringLiteral("Keep"));
    const fs::path kept = folder() / "Keep.plist";
    const auto before = UserPresetStore::loadUserPreset(kept);
    ASSERT_TRUE(before);

    // Permission bits do not stop root, so under root the saves would succeed and this part is
    // skipped.
    if (geteuid() != 0) {
        // A read-only folder: the same name cannot be replaced.
        fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
        controller->setTempo(66);
        save(QStringLiteral("Keep"));
        save(QStringLiteral("Other"));
        // The rights come back before the checks, so that the folder can be read, written and
        // cleaned up as usual whatever they find.
        fs::permissions(folder(), fs::perms::owner_all);
        EXPECT_EQ(UserPresetStore::loadUserPreset(kept), before);
        EXPECT_FALSE(fs::exists(folder() / "Other.plist"));
        EXPECT_EQ(controller->currentPresetName, "Keep");
    }

    // A data folder whose parent is a regular file cannot be created, even by root.
    const QString blocker = temp.path() + QStringLiteral("/blocker");
    // Opening for writing creates the empty file, and the temporary object closes it again at the
    // end of the statement.
    QFile(blocker).open(QIODevice::WriteOnly);
    // The path in `kept` was worked out before this change, so it still names the first file
    // whatever the variable says now.
    qputenv("XDG_DATA_HOME", (blocker + QStringLiteral("/data")).toUtf8());
    save(QStringLiteral("Elsewhere"));
    EXPECT_EQ(controller->currentPresetName, "Keep");
    EXPECT_EQ(buttonTitle(), QStringLiteral("Keep"));
    EXPECT_NE(item(kSave), nullptr);
    EXPECT_EQ(UserPresetStore::loadUserPreset(kept), before);
}

TEST_F(PresetMenu, TwoPresetsInARowSettleWithEveryKnobOnTheSecond) {
    controller->show();
    // Two presets whose knobs both differ from the defaults: each load sets every knob to its
    // default and then to the preset's value.
    const auto& factory = presets::WendlethornFactory::entries();
    // Gives a pointer into the factory list itself, or null if no entry has the name; the
    // assertions below turn a missing entry into a clear failure.
    const auto named = [&factory](std::string_view name) {
        const auto it = std::find_if(factory.begin(), factory.end(),
                                     [name](const auto& e) { return e.name == name; });
        return it == factory.end() ? nullptr : &*it;
    };
    const presets::Entry* first = named("Slow Field");
    const presets::Entry* second = named("Pluck Cascade");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto& tree = *controller->instrumentUnit->parameterTree();
    std::atomic<int> sets{0};
    // Counts each value set in the tree, whoever sets it, so a knob and a parameter that keep
    // answering each other show up as a growing number.
    const auto token = tree.tokenByAddingParameterObserver([&](auto, auto) { ++sets; });
    ASSERT_TRUE(token.ok());

    chooseWithTheMouse(controller->presetButton, QString::fromStdString(first->name));
    chooseWithTheMouse(controller->presetButton, QString::fromStdString(second->name));

    // Whatever the first turns of the event loop still carry, the knobs and parameters come to
    // rest: nothing sets a parameter any more.
    for (int turn = 0; turn < 50; ++turn) {
        QCoreApplication::processEvents();
    }
    // The first 50 turns let queued updates drain, and the count so far is the baseline. Over the
    // next 200 turns it must not grow by even one.
    const int settled = sets.load();
    for (int turn = 0; turn < 200; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(sets.load(), settled) << "the knobs and the parameters chase each other";

    const plugin::StateValue* params =
        second->instrumentState.find(instrument::kInstrumentParamsKey);
    ASSERT_NE(params, nullptr);
    ASSERT_NE(params->dictionary(), nullptr);
    for (int k = 0; k < 8; ++k) {
        const auto& info = instrument::kParameters[static_cast<std::size_t>(k)];
        const plugin::StateValue* v = params->dictionary()->find(std::string(info.identifier));
        // A preset may leave a parameter out or hold something that is not a number; the knob then
        // has to stand at its default. The cast to float matches the type of the parameter values,
        // which are compared exactly.
        const float expected =
            v != nullptr && v->asNumber()
                ? static_cast<float>(*v->asNumber())
                : editors::WendlethornInstrumentAUViewControllerMac::defaultValue(k);
        SCOPED_TRACE(std::string(info.identifier));
        EXPECT_EQ(tree.parameterWithAddress(static_cast<std::uint64_t>(k))->value(), expected);
        EXPECT_EQ(controller->instrumentVC->allKnobs[static_cast<std::size_t>(k)]->value(),
                  expected);
    }
    // The observer refers to the local counter, so it has to go before the counter does.
    tree.removeParameterObserver(token.value());
}

TEST_F(PresetMenu, ANameWithAnAmpersandShowsAsTypedWithoutAMnemonic) {
    controller->show();
    save(QStringLiteral("R&B"));
    QAction* saved = nullptr;
    for (QAction* a : items()) {
        // Found by its data and not by its title, since the title is what is being checked. Just
        // one user preset exists here.
        if (a->data().typeId() == QMetaType::QString) {
            saved = a;
        }
    }
    ASSERT_NE(saved, nullptr);
    for (const QString& shown : {saved->text(), buttonTitle()}) {
        // Qt takes a single ampersand in a menu or button text as the mark of a mnemonic and draws
        // a doubled one as a plain ampersand.
        EXPECT_EQ(shown, QStringLiteral("R&&B"));
        EXPECT_TRUE(QKeySequence::mnemonic(shown).isEmpty()) << shown.toStdString();
    }
    EXPECT_NE(item(deleteTitle(QStringLiteral("R&&B"))), nullptr);

    // Chosen through the real menu it loads and keeps its name.
    controller->currentPresetName.reset();
    controller->rebuildPresetMenu();
    chooseWithTheMouse(controller->presetButton, QStringLiteral("R&&B"));
    // The doubling belongs to the shown text only; the controller keeps the name as it was typed.
    EXPECT_EQ(controller->currentPresetName, "R&B");
}

TEST_F(PresetMenu, ALongNameIsElidedToFitTheButton) {
    controller->show();
    const QString name = QStringLiteral("An extremely long preset name that cannot fit the button");
    save(name);
    const QString shown = buttonTitle();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Without the ellipsis at its end the shown text must be the beginning of the name, so the cut
    // is at the right and nowhere else.
    EXPECT_TRUE(name.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_LT(controller->presetButton->fontMetrics().horizontalAdvance(shown),
              controller->presetButton->width());
    // The tool tip is where the user can still read the whole name.
    EXPECT_EQ(controller->presetButton->toolTip(), name);
}

TEST_F(PresetMenu, TheSaveDialogOffersTheCurrentNameSelectedSoTypingReplacesIt) {
    host::HostServices s = services();
    s.presetNamePrompt = nullptr; // the real dialog
    // The controller made in SetUp used the scripted prompt; it is dropped before its successor is
    // created, so two never exist side by side.
    controller.reset();
    createController(s);
    controller->show();
    controller->currentPresetName = "Old name";
    controller->rebuildPresetMenu();

    QString selected;
    // Queued before the trigger, because the dialog runs its own event loop and the trigger does
    // not return until it closes. The timer fires inside that loop.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        selected = field->selectedText();
        // No key clears the field first: the typed text replaces the selection, so an unselected
        // field would end up holding both names.
        QTest::keyClicks(field, QStringLiteral("New name"));
        QTest::keyClick(field, Qt::Key_Return);
    });
    item(kSave)->trigger();
    EXPECT_EQ(selected, QStringLiteral("Old name"));
    EXPECT_EQ(controller->currentPresetName, "New name");
    EXPECT_TRUE(fs::exists(folder() / "New name.plist"));
}

} // namespace
} // namespace wendlethorn::test
